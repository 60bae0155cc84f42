/*
 * Parses accelerator strings such as "CmdOrCtrl+Shift+K" into modifier flags plus a normalized key
 * name, and builds menus as plain values: items, submenus and a default File/Edit/Window/Help
 * menu. The constructors never touch the app; only install_app_menu and add_menu_listener pass
 * through to the app core. parse_accelerator splits off the key token first, then matches each
 * remaining token against the modifier table, then normalizes the key with normalize_key.
 */
#include "qel/fw/menu.h"

#include <array>
#include <cctype>

#include "app_core.h"
#include "qel/base/text.h"

namespace qel::fw {

namespace {

// Goes through unsigned char so bytes above 127 do not reach tolower as negative values.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view trim(std::string_view text) {
  return qel::trim(text, kCSpace);
}

enum class Modifier { Ctrl, Alt, Shift, Super };

struct NamedModifier {
  std::string_view name;  // lower case
  Modifier modifier;
};

// Several spellings map to one modifier: cmdorctrl and commandorcontrol give Ctrl, while cmd,
// command and meta give Super.
constexpr std::array<NamedModifier, 11> kModifiers = {{
    {"cmdorctrl", Modifier::Ctrl},
    {"commandorcontrol", Modifier::Ctrl},
    {"ctrl", Modifier::Ctrl},
    {"control", Modifier::Ctrl},
    {"alt", Modifier::Alt},
    {"option", Modifier::Alt},
    {"shift", Modifier::Shift},
    {"super", Modifier::Super},
    {"cmd", Modifier::Super},
    {"command", Modifier::Super},
    {"meta", Modifier::Super},
}};

struct NamedKey {
  std::string_view name;  // lower case
  std::string_view key;   // normalized
};

constexpr std::array<NamedKey, 22> kNamedKeys = {{
    {"left", "Left"},        {"arrowleft", "Left"}, {"right", "Right"},
    {"arrowright", "Right"}, {"up", "Up"},          {"arrowup", "Up"},
    {"down", "Down"},        {"arrowdown", "Down"}, {"enter", "Enter"},
    {"return", "Enter"},     {"escape", "Escape"},  {"esc", "Escape"},
    {"space", "Space"},      {"tab", "Tab"},        {"backspace", "Backspace"},
    {"delete", "Delete"},    {"del", "Delete"},     {"home", "Home"},
    {"end", "End"},          {"pageup", "PageUp"},  {"pagedown", "PageDown"},
    {"plus", "Plus"},
}};

constexpr std::string_view kPunctuation = "-=[]\\;',./`";

// A single character is accepted as a letter, upper-cased ("k" gives "K"), a digit or one of the
// listed punctuation marks, and anything else is rejected. Longer tokens are matched
// case-insensitively against the named keys and then tried as F1 to F24.
std::optional<std::string> normalize_key(std::string_view token) {
  if (token.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(token.front());
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c)) return std::string(token);
    if (kPunctuation.find(token.front()) != std::string_view::npos) return std::string(token);
    return std::nullopt;
  }
  const std::string lower = ascii_lower(token);
  for (const NamedKey& named : kNamedKeys)
    if (named.name == lower) return std::string(named.key);
  // Function keys: "f5" gives 5 and so "F5"; "f05" fails the leading-zero check, and "f0" and
  // "f25" fail the range.
  if (lower.size() >= 2 && lower.size() <= 3 && lower.front() == 'f') {
    int number = 0;
    for (char c : lower.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (lower[1] == '0' || number < 1 || number > 24) return std::nullopt;
    return "F" + std::to_string(number);
  }
  return std::nullopt;
}

// Builds an enabled submenu holding one entry for each predefined item, in the given order.
Submenu submenu(std::string text, std::vector<PredefinedMenuItem> items) {
  Submenu menu{std::move(text), true, {}};
  for (PredefinedMenuItem item : items) menu.items.push_back(MenuEntry{item});
  return menu;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // A trailing "+" after a separator is the plus key itself ("Ctrl++").
  std::string_view key_token;
  // A lone "+" is the plus key with no modifiers.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {
    key_token = "+";
    text.remove_suffix(2);
  } else if (text == "+") {
    key_token = "+";
    text = {};
  } else {
    // Otherwise the key follows the last '+': "Ctrl+Shift+K" gives key "K" and modifiers
    // "Ctrl+Shift". "+K" leaves an empty modifier part and is rejected.
    const std::size_t last = text.rfind('+');
    key_token = last == std::string_view::npos ? text : text.substr(last + 1);
    text = last == std::string_view::npos ? std::string_view{} : text.substr(0, last);
    if (last != std::string_view::npos && text.empty()) return std::nullopt;
  }

  Accelerator accelerator;
  // Each '+'-separated token is trimmed and lowered. An unknown token fails the whole parse, and a
  // repeated modifier just sets the same flag again.
  while (!text.empty()) {
    const std::size_t plus = text.find('+');
    const std::string lower = ascii_lower(trim(text.substr(0, plus)));
    text = plus == std::string_view::npos ? std::string_view{} : text.substr(plus + 1);
    bool known = false;
    for (const NamedModifier& named : kModifiers) {
      if (named.name != lower) continue;
      known = true;
      switch (named.modifier) {
        case Modifier::Ctrl:
          accelerator.ctrl = true;
          break;
        case Modifier::Alt:
          accelerator.alt = true;
          break;
        case Modifier::Shift:
          accelerator.shift = true;
          break;
        case Modifier::Super:
          accelerator.super = true;
          break;
      }
    }
    if (!known) return std::nullopt;
  }

  // The plus key is stored as "Plus", the same name normalize_key gives the "plus" token.
  if (key_token == "+") {
    accelerator.key = "Plus";
    return accelerator;
  }
  // The key token is trimmed here, so "Ctrl + K" parses: the key token is " K" and the modifier
  // text is "Ctrl ", which trims to "ctrl".
  std::optional<std::string> key = normalize_key(trim(key_token));
  if (!key) return std::nullopt;
  accelerator.key = std::move(*key);
  return accelerator;
}

Result<Menu> build_default_menu(const AppHandle& /*app*/) {
  using P = PredefinedMenuItem;
  Menu menu;
  menu.items.push_back(MenuEntry{submenu("File", {P::CloseWindow, P::Quit})});
  menu.items.push_back(MenuEntry{
      submenu("Edit", {P::Undo, P::Redo, P::Separator, P::Cut, P::Copy, P::Paste, P::SelectAll})});
  menu.items.push_back(
      MenuEntry{submenu("Window", {P::Minimize, P::Maximize, P::Separator, P::CloseWindow})});
  menu.items.push_back(MenuEntry{submenu("Help", {P::About})});
  return menu;
}

Result<MenuItem> new_menu_item(const AppHandle& /*app*/, std::string id, std::string text,
                               bool enabled, std::optional<std::string_view> accelerator) {
  MenuItem item{std::move(id), std::move(text), enabled, std::nullopt};
  // An accelerator that does not parse leaves the item without one; it does not make the item
  // fail.
  if (accelerator) item.accelerator = parse_accelerator(*accelerator);
  return item;
}

Result<Submenu> new_submenu(const AppHandle& /*app*/, std::string text, bool enabled,
                            std::vector<MenuEntry> items) {
  return Submenu{std::move(text), enabled, std::move(items)};
}

Result<Menu> new_menu(const AppHandle& /*app*/, std::vector<MenuEntry> items) {
  return Menu{std::move(items)};
}

// Appending cannot fail; the status is always ok.
Status append_to_menu(Menu& menu, MenuEntry entry) {
  menu.items.push_back(std::move(entry));
  return ok();
}

// Delegates to the app core and passes its result back unchanged.
Result<std::optional<Menu>> install_app_menu(const AppHandle& app, Menu menu) {
  return app.core().install_app_menu(std::move(menu));
}

void add_menu_listener(const AppHandle& app, MenuEventHandler handler) {
  app.core().add_menu_listener(std::move(handler));
}

}  // namespace qel::fw
