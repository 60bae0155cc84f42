// The tray icon: a StatusNotifierItem of our own on the session bus, with its
// menu over the dbusmenu protocol. Registered with the StatusNotifierWatcher
// whenever one is (or later becomes) present.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel/fw/gobject.h"
#include "qel/fw/runtime.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace qel::fw::gtk {

// The StatusNotifier watcher, which items register with and hosts are told by.
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

class GtkRuntime;
struct MenuActions;

class StatusNotifierTray {
 public:
  StatusNotifierTray(GtkRuntime& runtime, NativeId id, TraySpec spec);
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // Succeeds without a session bus or a tray host: the icon appears once a
  // host's watcher does.
  Status start();

 private:
  struct MenuRecord;
  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_menu_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);

  void register_with_watcher();
  void click(MouseButton button, int x, int y);
  void popup_menu(std::optional<GdkRectangle> at = std::nullopt);
  GVariant* pixmaps() const;
  GVariant* tooltip_pixmaps() const;
  void add_menu_items(DbusmenuMenuitem* parent, const std::vector<MenuEntry>& entries);
  void menu_item_chosen(DbusmenuMenuitem* item);

  GtkRuntime& runtime_;
  NativeId id_;
  TraySpec spec_;
  std::string bus_name_;
  GObjectPtr<GDBusConnection> bus_;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> menu_root_;
  std::vector<std::unique_ptr<MenuRecord>> menu_items_;
  std::shared_ptr<const MenuActions> popup_actions_;
  GObjectPtr<GtkWidget> popup_;
  // The icon in every size offered to hosts, ARGB32, built once.
  std::vector<std::pair<int, std::vector<uint8_t>>> sized_pixmaps_;
};

}  // namespace qel::fw::gtk
