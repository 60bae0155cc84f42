// The window description: one record per window of the configuration, with
// the framework's defaults for every key that a description leaves out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel/web/url.h"

namespace qel::fw {

// Where a window's web view starts.
struct ExternalUrl {
  web::Url url;  // loaded unchanged
};
// Of the three start forms, only this one holds a bare path rather than a parsed web::Url; a
// default WindowConfig uses it with "index.html".
struct AppPath {
  std::string path;  // resolved against the local asset host
};
// Holds a parsed URL just as ExternalUrl does, so only the variant alternative tells the two apart
// when a WindowUrl is visited.
struct CustomProtocolUrl {
  web::Url url;
};
using WindowUrl = std::variant<ExternalUrl, AppPath, CustomProtocolUrl>;

// The margin form of PreventOverflow; both dimensions default to zero.
struct OverflowMargin {
  uint32_t width = 0;
  uint32_t height = 0;
};
using PreventOverflow = std::variant<bool, OverflowMargin>;

// Each enum is stored in one byte. Theme has no third value, so a window with no chosen theme is
// written by leaving WindowConfig::theme empty.
enum class Theme : uint8_t { Light, Dark };
enum class TitleBarStyle : uint8_t { Visible, Transparent, Overlay };
enum class BackgroundThrottling : uint8_t { Disabled, Suspend, Throttle };
enum class ScrollBarStyle : uint8_t { Default, FluentOverlay };

// Defaults to (0, 0); in WindowConfig it appears only as traffic_light_position, which stays empty
// unless set.
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct Color {
  // Alpha defaults to 255 while the colour channels default to 0, so Color{} is fully opaque
  // black.
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Every member but effects is optional, and an empty WindowEffects is still a different value from
// leaving window_effects unset.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
};

// Sizes and positions are logical pixels. Field order is the declaration order
// that kWindowConfigKeys names.
struct WindowConfig {
  // Each field lines up by position with kWindowConfigKeys (61 fields, 61 keys). Adding, removing
  // or moving a field needs the same change in that array, and its declared size must match.
  std::string label = "main";
  bool create = true;
  WindowUrl url = AppPath{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  // x and y are optional separately, so the type allows one to be set without the other.
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // Beside unset, this holds false, true, or an OverflowMargin with explicit width and height.
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "QEL window";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<web::Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  // Unlike the plain bool fields, whose defaults above already decide, this keeps unset apart from
  // an explicit false.
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::filesystem::path> data_directory;
  // Holds exactly 16 bytes when present.
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  // Its key, "generalAutofillEnabled", is the last entry of kWindowConfigKeys, so a field added
  // after it needs its key appended after that entry.
  bool general_autofill_enabled = true;
};

// The configuration key of every field, in declaration order.
inline constexpr std::array<std::string_view, 61> kWindowConfigKeys = {
    "label",
    "create",
    "url",
    "userAgent",
    "dragDropEnabled",
    "center",
    "x",
    "y",
    "width",
    "height",
    "minWidth",
    "minHeight",
    "maxWidth",
    "maxHeight",
    "preventOverflow",
    "resizable",
    "maximizable",
    "minimizable",
    "closable",
    "title",
    "fullscreen",
    "focus",
    "focusable",
    "transparent",
    "maximized",
    "visible",
    "decorations",
    "alwaysOnBottom",
    "alwaysOnTop",
    "visibleOnAllWorkspaces",
    "contentProtected",
    "skipTaskbar",
    "windowClassname",
    "theme",
    "titleBarStyle",
    "trafficLightPosition",
    "hiddenTitle",
    "acceptFirstMouse",
    "tabbingIdentifier",
    "additionalBrowserArgs",
    "shadow",
    "windowEffects",
    "incognito",
    "parent",
    "proxyUrl",
    "zoomHotkeysEnabled",
    "browserExtensionsEnabled",
    "useHttpsScheme",
    "devtools",
    "backgroundColor",
    "backgroundThrottling",
    "javascriptDisabled",
    "allowLinkPreview",
    "disableInputAccessoryView",
    "dataDirectory",
    "dataStoreIdentifier",
    "scrollBarStyle",
    "activityName",
    "createdByActivityName",
    "requestedBySceneIdentifier",
    "generalAutofillEnabled",
};

}  // namespace qel::fw
