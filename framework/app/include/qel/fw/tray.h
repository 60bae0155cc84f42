// The notification-area (tray) icon.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/context.h"
#include "qel/fw/menu.h"

namespace qel::fw {

// Decodes PNG bytes into an RGBA image of four bytes per pixel; bytes that are not a readable PNG
// make it fail with the decoder's message.
Result<RgbaImage> decode_png_image(std::span<const uint8_t> png);

// Whether something on the desktop shows tray icons now (a notification-area
// host); false when the event loop is gone.
bool tray_host_available(const AppHandle& app);

enum class TrayIconEventKind : uint8_t { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton : uint8_t { Left, Right, Middle };
enum class MouseButtonState : uint8_t { Up, Down };

struct TrayRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;         // Click, DoubleClick
  MouseButtonState state = MouseButtonState::Up;  // Click
  std::string id;
  double x = 0, y = 0;
  TrayRect rect;
};

// A copyable handle that names a tray icon by its app, a numeric native id and the string id given
// to the builder; it holds nothing else, so every copy names the same icon.
class TrayIcon {
 public:
  TrayIcon(AppHandle app, uint64_t native_id, std::string id)
      : app_(std::move(app)), native_id_(native_id), id_(std::move(id)) {}
  const AppHandle& app() const { return app_; }
  const std::string& id() const { return id_; }
  uint64_t native_id() const { return native_id_; }

 private:
  AppHandle app_;
  uint64_t native_id_;
  std::string id_;
};

using TrayMenuHandler = std::function<void(const AppHandle&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

// The settings a builder collects. Both menu-on-click flags start true, and the builder has a
// setter only for the left-click one, so the right-click flag stays true for builder-made icons.
struct TraySpec {
  std::string id;
  std::optional<RgbaImage> icon;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  bool show_menu_on_right_click = true;
};

// Collects a TraySpec and two handlers through chained setters that each return the builder; build
// hands the whole builder to the app core, which as a friend reads the handlers directly.
class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) { spec_.id = std::move(id); }
  TrayIconBuilder& icon(RgbaImage image) {
    spec_.icon = std::move(image);
    return *this;
  }
  TrayIconBuilder& tooltip(std::string text) {
    spec_.tooltip = std::move(text);
    return *this;
  }
  TrayIconBuilder& menu(Menu menu) {
    spec_.menu = std::move(menu);
    return *this;
  }
  TrayIconBuilder& show_menu_on_left_click(bool on) {
    spec_.show_menu_on_left_click = on;
    return *this;
  }
  // Holds one handler of each kind, so a later call replaces the earlier handler.
  TrayIconBuilder& on_menu_event(TrayMenuHandler handler) {
    on_menu_ = std::move(handler);
    return *this;
  }
  TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler) {
    on_icon_ = std::move(handler);
    return *this;
  }
  // Main thread only.
  Result<TrayIcon> build(const AppHandle& app);

  // Exposes the collected settings but not the handlers.
  const TraySpec& spec() const { return spec_; }

 private:
  friend class detail::AppCore;
  TraySpec spec_;
  TrayMenuHandler on_menu_;
  TrayIconEventHandler on_icon_;
};

}  // namespace qel::fw
