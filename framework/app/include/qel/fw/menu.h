// Menus: the application menu bar and the tray icon's menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/app.h"

namespace qel::fw {

// A key combination. "CmdOrCtrl" and "CommandOrControl" mean Ctrl here.
struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  std::string key;  // normalized key name: "R", "Left", "F5", "Plus", ...
  bool operator==(const Accelerator&) const = default;
};

// "CmdOrCtrl+R", "Alt+Left", "Shift+Ctrl+F5"; nothing when it does not parse.
std::optional<Accelerator> parse_accelerator(std::string_view text);

enum class PredefinedMenuItem : uint8_t {
  Separator,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Minimize,
  Maximize,
  Fullscreen,
  CloseWindow,
  Quit,
  About,
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
};

struct MenuEntry;

struct Submenu {
  std::string text;
  bool enabled = true;
  std::vector<MenuEntry> items;
};

struct MenuEntry {
  std::variant<MenuItem, PredefinedMenuItem, Submenu> value;
};

struct Menu {
  std::vector<MenuEntry> items;  // a menu bar's entries are submenus
};

struct MenuEvent {
  std::string id;
};

using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

// "File", "Edit", "Window", "Help" with the standard items.
Result<Menu> build_default_menu(const AppHandle& app);
// An accelerator text that does not parse is dropped.
Result<MenuItem> new_menu_item(const AppHandle& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string_view> accelerator);
Result<Submenu> new_submenu(const AppHandle& app, std::string text, bool enabled,
                            std::vector<MenuEntry> items);
Result<Menu> new_menu(const AppHandle& app, std::vector<MenuEntry> items);
Status append_to_menu(Menu& menu, MenuEntry entry);
// Makes `menu` the menu of every window; gives back the previous one.
Result<std::optional<Menu>> install_app_menu(const AppHandle& app, Menu menu);
// An application-wide handler of menu events (items of the application menu).
void add_menu_listener(const AppHandle& app, MenuEventHandler handler);

}  // namespace qel::fw
