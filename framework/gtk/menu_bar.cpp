/*
 * Turns the framework's menu entries into GTK menu widgets, and its accelerator descriptions into
 * GTK keys and modifiers. fill_menu_shell walks the entries in order and recurses into submenus.
 * Each clickable item gets a heap ItemAction on its "activate" signal, holding a share of the
 * caller's MenuActions and either the item's id or its standard kind. key_of resolves a key name
 * in this order: one printable character, the kNamedKeys aliases, F1 to F24, then GDK's own keyval
 * names. Standard items take their label and default shortcut from the kPredefined table.
 */
#include "menu_bar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <variant>

namespace qel::fw::gtk {

namespace {

struct NamedKey {
  std::string_view name;
  guint key;
};

// Names are compared after lowering, so every entry is written in lowercase. Several spellings
// share one key, such as "esc" and "escape" or "arrowup" and "up".
constexpr std::array<NamedKey, 34> kNamedKeys{{
    {"plus", GDK_KEY_plus},
    {"minus", GDK_KEY_minus},
    {"equal", GDK_KEY_equal},
    {"space", GDK_KEY_space},
    {"enter", GDK_KEY_Return},
    {"return", GDK_KEY_Return},
    {"tab", GDK_KEY_Tab},
    {"escape", GDK_KEY_Escape},
    {"esc", GDK_KEY_Escape},
    {"backspace", GDK_KEY_BackSpace},
    {"delete", GDK_KEY_Delete},
    {"insert", GDK_KEY_Insert},
    {"home", GDK_KEY_Home},
    {"end", GDK_KEY_End},
    {"pageup", GDK_KEY_Page_Up},
    {"pagedown", GDK_KEY_Page_Down},
    {"up", GDK_KEY_Up},
    {"down", GDK_KEY_Down},
    {"left", GDK_KEY_Left},
    {"right", GDK_KEY_Right},
    {"arrowup", GDK_KEY_Up},
    {"arrowdown", GDK_KEY_Down},
    {"arrowleft", GDK_KEY_Left},
    {"arrowright", GDK_KEY_Right},
    {"comma", GDK_KEY_comma},
    {"period", GDK_KEY_period},
    {"slash", GDK_KEY_slash},
    {"backslash", GDK_KEY_backslash},
    {"semicolon", GDK_KEY_semicolon},
    {"quote", GDK_KEY_apostrophe},
    {"backquote", GDK_KEY_grave},
    {"bracketleft", GDK_KEY_bracketleft},
    {"bracketright", GDK_KEY_bracketright},
    {"printscreen", GDK_KEY_Print},
}};

// ASCII lowering; each byte goes through unsigned char because std::tolower on a negative char is
// undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns 0 for every name that yields no key. A single character must be printable ASCII and is
// lowered, so "A" and "a" both give the keyval of 'a'; a control byte or a byte above 0x7e gives
// 0.
guint key_of(std::string_view name) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name.front());
    if (c < 0x20 || c > 0x7e) return 0;
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
  }
  const std::string key = lower(name);
  for (const NamedKey& named : kNamedKeys)
    if (named.name == key) return named.key;
  // Only "f" plus one or two digits counts here: "F12" lowers to "f12" and gives GDK_KEY_F1 + 11,
  // while "f0" or "f25" give 0 rather than reaching the GDK lookup.
  if (key.size() >= 2 && key.size() <= 3 && key.front() == 'f' &&
      std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(key.substr(1));
    if (number >= 1 && number <= 24) return GDK_KEY_F1 + static_cast<guint>(number - 1);
    return 0;
  }
  // Last resort is GDK's keyval name lookup, with the name as written rather than lowered. Its
  // VoidSymbol answer becomes 0, so callers see one "no key" value.
  const std::string spelled(name);
  const guint key_value = gdk_keyval_from_name(spelled.c_str());
  return key_value == GDK_KEY_VoidSymbol ? 0 : key_value;
}

struct Predefined {
  PredefinedMenuItem item;
  std::string_view label;
  bool ctrl;
  bool shift;
  std::string_view key;  // empty: no accelerator
};

// Only Ctrl and Shift can be set here; Redo is Ctrl+Shift+Z and Toggle Full Screen is F11 with no
// modifier.
constexpr std::array<Predefined, 13> kPredefined{{
    {PredefinedMenuItem::Separator, "", false, false, ""},
    {PredefinedMenuItem::Undo, "Undo", true, false, "Z"},
    {PredefinedMenuItem::Redo, "Redo", true, true, "Z"},
    {PredefinedMenuItem::Cut, "Cut", true, false, "X"},
    {PredefinedMenuItem::Copy, "Copy", true, false, "C"},
    {PredefinedMenuItem::Paste, "Paste", true, false, "V"},
    {PredefinedMenuItem::SelectAll, "Select All", true, false, "A"},
    {PredefinedMenuItem::Minimize, "Minimize", false, false, ""},
    {PredefinedMenuItem::Maximize, "Maximize", false, false, ""},
    {PredefinedMenuItem::Fullscreen, "Toggle Full Screen", false, false, "F11"},
    {PredefinedMenuItem::CloseWindow, "Close Window", true, false, "W"},
    {PredefinedMenuItem::Quit, "Quit", true, false, "Q"},
    {PredefinedMenuItem::About, "About", false, false, ""},
}};

// Linear search; an item missing from the table falls back to the first row, the separator, with
// an empty label and no shortcut.
const Predefined& predefined(PredefinedMenuItem item) {
  for (const Predefined& entry : kPredefined)
    if (entry.item == item) return entry;
  return kPredefined.front();
}

// What one menu item does when chosen; freed with the item.
struct ItemAction {
  // Shared, so the callbacks stay alive as long as any item built with them does.
  std::shared_ptr<const MenuActions> actions;
  std::variant<std::string, PredefinedMenuItem> what;
};

// Sends the click to the matching callback; an empty std::function makes the click do nothing.
void on_activate(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<const ItemAction*>(data);
  if (const auto* id = std::get_if<std::string>(&action->what)) {
    if (action->actions->item) action->actions->item(*id);
  } else if (action->actions->predefined) {
    action->actions->predefined(std::get<PredefinedMenuItem>(action->what));
  }
}

void free_action(gpointer data, GClosure*) {
  delete static_cast<ItemAction*>(data);
}

// Nothing is added without a group or an accelerator, and an accelerator GTK cannot express is
// dropped without error. GTK_ACCEL_VISIBLE shows the shortcut beside the label.
void add_accelerator(GtkWidget* widget, GtkAccelGroup* accel,
                     const std::optional<Accelerator>& accelerator) {
  if (accel == nullptr || !accelerator) return;
  if (std::optional<GtkAccel> keys = to_gtk_accelerator(*accelerator))
    gtk_widget_add_accelerator(widget, "activate", accel, keys->key, keys->modifiers,
                               GTK_ACCEL_VISIBLE);
}

GtkWidget* item_widget(const std::string& text, bool enabled,
                       std::variant<std::string, PredefinedMenuItem> what,
                       const std::shared_ptr<const MenuActions>& actions) {
  // Labels are shown as written: no mnemonic underscores.
  GtkWidget* widget = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_sensitive(widget, enabled);
  // Each widget owns its own ItemAction, which free_action deletes when the handler goes away.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                        new ItemAction{actions, std::move(what)}, free_action, GConnectFlags(0));
  return widget;
}

}  // namespace

// Alt maps to GDK's MOD1 mask. Ctrl plus "z" gives the keyval of 'z' with GDK_CONTROL_MASK; a key
// key_of cannot name, or a pair gtk_accelerator_valid rejects, gives nothing.
std::optional<GtkAccel> to_gtk_accelerator(const Accelerator& accelerator) {
  const guint key = key_of(accelerator.key);
  if (key == 0) return std::nullopt;
  guint modifiers = 0;
  if (accelerator.ctrl) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.super) modifiers |= GDK_SUPER_MASK;
  const auto mask = static_cast<GdkModifierType>(modifiers);
  if (!gtk_accelerator_valid(key, mask)) return std::nullopt;
  return GtkAccel{key, mask};
}

std::string_view predefined_label(PredefinedMenuItem item) {
  return predefined(item).label;
}

// Builds a Ctrl/Shift accelerator from the table row; alt and super keep the Accelerator defaults,
// and items with no key give nothing.
std::optional<Accelerator> predefined_accelerator(PredefinedMenuItem item) {
  const Predefined& entry = predefined(item);
  if (entry.key.empty()) return std::nullopt;
  Accelerator accelerator;
  accelerator.ctrl = entry.ctrl;
  accelerator.shift = entry.shift;
  accelerator.key = std::string(entry.key);
  return accelerator;
}

void fill_menu_shell(GtkMenuShell* shell, const std::vector<MenuEntry>& entries,
                     GtkAccelGroup* accel, const std::shared_ptr<const MenuActions>& actions) {
  for (const MenuEntry& entry : entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
      widget = item_widget(item->text, item->enabled, item->id, actions);
      add_accelerator(widget, accel, item->accelerator);
    } else if (const auto* standard = std::get_if<PredefinedMenuItem>(&entry.value)) {
      if (*standard == PredefinedMenuItem::Separator) {
        widget = gtk_separator_menu_item_new();
      } else {
        widget = item_widget(std::string(predefined_label(*standard)), true, *standard, actions);
        add_accelerator(widget, accel, predefined_accelerator(*standard));
      }
    } else {
      // Neither an item nor a standard item, so the entry holds a Submenu. Its own widget gets no
      // activate handler; only the items inside it act.
      const auto& submenu = std::get<Submenu>(entry.value);
      widget = gtk_menu_item_new_with_label(submenu.text.c_str());
      gtk_widget_set_sensitive(widget, submenu.enabled);
      GtkWidget* child = gtk_menu_new();
      // Child menus share the bar's group, so shortcuts of nested items land in the same group as
      // the top-level ones.
      if (accel != nullptr) gtk_menu_set_accel_group(GTK_MENU(child), accel);
      fill_menu_shell(GTK_MENU_SHELL(child), submenu.items, accel, actions);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), child);
    }
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace qel::fw::gtk
