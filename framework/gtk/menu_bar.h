// GTK menus from the framework's menu description: the window's menu bar and
// the tray icon's fallback pop-up.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/fw/menu.h"

namespace qel::fw::gtk {

struct GtkAccel {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// The GTK key and modifiers of an accelerator; nothing when GTK has no such key.
std::optional<GtkAccel> to_gtk_accelerator(const Accelerator& accelerator);

// The text of a standard item.
std::string_view predefined_label(PredefinedMenuItem item);
// The accelerator a standard item carries.
std::optional<Accelerator> predefined_accelerator(PredefinedMenuItem item);

struct MenuActions {
  std::function<void(const std::string& id)> item;
  std::function<void(PredefinedMenuItem)> predefined;
};

// Appends `entries` to `shell`; accelerators go into `accel` when it is given.
// Every item keeps a share of `actions`.
void fill_menu_shell(GtkMenuShell* shell, const std::vector<MenuEntry>& entries,
                     GtkAccelGroup* accel, const std::shared_ptr<const MenuActions>& actions);

}  // namespace qel::fw::gtk
