/*
 * Produces the single window description, labelled "main", whose start page is the inbox path on
 * the production host. The start URL is built by concatenating strings and then parsed. A parse
 * failure throws, so a bad host value stops configuration instead of producing a window without a
 * start page. Because create is false, AppCore::ready skips this entry when it creates windows at
 * startup. Every field is written out so that the differences from the defaults stay visible.
 */
#include <stdexcept>
#include <string>

#include "qel/config/deployment.h"
#include "tables.h"

namespace qel::config {

// The label "main" must match kMainWindowGlob in the permission table, or the remote grants would
// not apply to this window.
fw::WindowConfig main_window_settings() {
  const std::string inbox = "https://" + std::string(kProductionHost) + "/inbox";
  std::optional<web::Url> start = web::Url::parse(inbox);
  // The exception carries the full string that failed, so a malformed host shows up in the
  // message.
  if (!start) throw std::runtime_error("main window URL does not parse: " + inbox);

  // Every field in declaration order; only create, url, center, width, height,
  // minWidth, minHeight and title differ from the framework's defaults.
  return fw::WindowConfig{
      .label = "main",
      .create = false,
      .url = fw::ExternalUrl{std::move(*start)},
      .user_agent = std::nullopt,
      .drag_drop_enabled = true,
      .center = true,
      .x = std::nullopt,
      .y = std::nullopt,
      .width = 1280,
      .height = 860,
      .min_width = 360,
      .min_height = 560,
      .max_width = std::nullopt,
      .max_height = std::nullopt,
      .prevent_overflow = std::nullopt,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .title = "QEL",
      .fullscreen = false,
      .focus = true,
      .focusable = true,
      .transparent = false,
      .maximized = false,
      .visible = true,
      .decorations = true,
      .always_on_bottom = false,
      .always_on_top = false,
      .visible_on_all_workspaces = false,
      .content_protected = false,
      .skip_taskbar = false,
      .window_classname = std::nullopt,
      .theme = std::nullopt,
      .title_bar_style = fw::TitleBarStyle::Visible,
      .traffic_light_position = std::nullopt,
      .hidden_title = false,
      .accept_first_mouse = false,
      .tabbing_identifier = std::nullopt,
      .additional_browser_args = std::nullopt,
      .shadow = true,
      .window_effects = std::nullopt,
      .incognito = false,
      .parent = std::nullopt,
      .proxy_url = std::nullopt,
      .zoom_hotkeys_enabled = false,
      .browser_extensions_enabled = false,
      .use_https_scheme = false,
      .devtools = std::nullopt,
      .background_color = std::nullopt,
      .background_throttling = std::nullopt,
      .javascript_disabled = false,
      .allow_link_preview = true,
      .disable_input_accessory_view = false,
      .data_directory = std::nullopt,
      .data_store_identifier = std::nullopt,
      .scroll_bar_style = fw::ScrollBarStyle::Default,
      .activity_name = std::nullopt,
      .created_by_activity_name = std::nullopt,
      .requested_by_scene_identifier = std::nullopt,
      .general_autofill_enabled = true,
  };
}

}  // namespace qel::config
