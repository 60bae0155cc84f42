/*
 * Publishes a tray icon as a StatusNotifierItem object on the session bus, with its menu served by
 * a dbusmenu server, and turns the host's method calls into the runtime host's tray events.
 * start() builds the ARGB pixmaps, registers the object and the menu, then asks to own a bus name
 * and watches for the watcher. Registration with the watcher happens only once the name is owned
 * and the watcher is present, whichever callback comes second. Menu choices arrive from dbusmenu,
 * matched back through the menu_items_ records, or from a GTK popup built later from the same spec
 * with matching actions. Property reads are answered from the spec and the runtime's application
 * info at the time of each call.
 */
#include "tray.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "menu_bar.h"
#include "runtime.h"

namespace qel::fw::gtk {

namespace {

// Both are object paths on our own connection. The Menu property returns kMenuPath, so it must
// match the path the dbusmenu server is created at.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Introspection for the object registered in start(). Only interfaces[0] is used, so this node
// holds a single interface. Each property here needs an answer in on_get_property, and each method
// needs a reply in on_method_call.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// An empty a(iiay) array, returned for pixmap properties that have nothing to show, so a host gets
// a well-typed value rather than an error.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Links one dbusmenu item to what choosing it does: an application item id (the string case) or a
// predefined item. Submenu records never set what, so they keep the variant's default, an empty
// string.
struct StatusNotifierTray::MenuRecord {
  GObjectPtr<DbusmenuMenuitem> item;
  std::variant<std::string, PredefinedMenuItem> what;
  SignalConnection activated;
};

StatusNotifierTray::StatusNotifierTray(GtkRuntime& runtime, NativeId id, TraySpec spec)
    : runtime_(runtime), id_(id), spec_(std::move(spec)) {}

// The name watch and the name ownership are dropped before the object is unregistered. Each
// release is skipped when its id is still 0, which is the case when start() found no session bus.
// The popup menu is destroyed, not only released.
StatusNotifierTray::~StatusNotifierTray() {
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (owner_ != 0) g_bus_unown_name(owner_);
  if (registration_ != 0 && bus_) g_dbus_connection_unregister_object(bus_.get(), registration_);
  menu_items_.clear();
  if (popup_) gtk_widget_destroy(popup_.get());
}

Status StatusNotifierTray::start() {
  // The counter makes the bus name unique per tray within one process. With pid 4242, the first
  // tray is org.kde.StatusNotifierItem-4242-1 and the second is -4242-2.
  static int counter = 0;
  bus_name_ =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);

  // These popup actions match menu_item_chosen. Application items go to the host as tray menu
  // events, and of the predefined items only Quit does anything.
  popup_actions_ =
      std::make_shared<const MenuActions>(MenuActions{[this](const std::string& item) {
                                                        if (RuntimeHost* host = runtime_.host())
                                                          host->tray_menu_event(id_, item);
                                                      },
                                                      [this](PredefinedMenuItem item) {
                                                        if (item == PredefinedMenuItem::Quit)
                                                          runtime_.quit_from_menu();
                                                      }});

  // The tray's own picture at its size, the application's icons at the others.
  std::vector<GObjectPtr<GdkPixbuf>> sources = runtime_.app_icons();
  // sources is a copy of the runtime's list, so putting the tray's own icon at the front leaves
  // the application's icons untouched.
  if (spec_.icon)
    if (GObjectPtr<GdkPixbuf> own = pixbuf_of(*spec_.icon)) sources.insert(sources.begin(), own);
  // Builds one pixmap per size in kTrayPixmapSizes. A size with no scaled image, or whose
  // conversion comes out empty, is left out rather than sent as an empty image, so sized_pixmaps_
  // can hold fewer entries than there are sizes.
  for (int size : kTrayPixmapSizes) {
    std::vector<uint8_t> argb;
    if (GObjectPtr<GdkPixbuf> scaled = icon_at_size(sources, size)) argb = argb32_of(scaled.get());
    if (!argb.empty()) sized_pixmaps_.emplace_back(size, std::move(argb));
  }

  // The error is collected, but a missing bus still counts as success. When that happens,
  // registration_, owner_ and watch_ stay 0 for the destructor.
  GErrorPtr error;
  bus_ =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  // No session bus: nowhere to show the icon, and nothing the application
  // could do about it.
  if (!bus_) return ok();

  // The parsed node is needed only while registering, because the connection takes its own
  // reference to the interface info, so the node is released right after.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static because GDBus keeps using this vtable for the whole registration. Method calls and
  // property reads come back with this as user data, and there is no setter because every property
  // is read-only.
  static const GDBusInterfaceVTable vtable{&on_method_call, &on_get_property, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);

  // The menu is built into the root before the server is given it. Without a menu in the spec, the
  // root stays empty but is still served at kMenuPath.
  menu_server_ = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  menu_root_ = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  if (spec_.menu) add_menu_items(menu_root_.get(), spec_.menu->items);
  dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());

  // Owning the name and watching for the watcher both complete asynchronously. Their callbacks
  // each set one flag and retry register_with_watcher.
  owner_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                        &on_name_acquired, nullptr, this, nullptr);
  watch_ =
      g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &on_watcher_appeared, &on_watcher_vanished, this, nullptr);
  return ok();
}

// Recursive. Every entry at any depth becomes one record in the flat menu_items_ list, and a
// submenu's record is pushed after its children's. Labels and enabled flags are copied now, so
// later changes to the spec never reach these items.
void StatusNotifierTray::add_menu_items(DbusmenuMenuitem* parent,
                                        const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& entry : entries) {
    auto record = std::make_unique<MenuRecord>();
    record->item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    DbusmenuMenuitem* item = record->item.get();
    if (const auto* plain = std::get_if<MenuItem>(&entry.value)) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, plain->text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, plain->enabled);
      record->what = plain->id;
    } else if (const auto* standard = std::get_if<PredefinedMenuItem>(&entry.value)) {
      // A separator has only a type and no label. Every other predefined item takes its label from
      // predefined_label.
      if (*standard == PredefinedMenuItem::Separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        const std::string label(predefined_label(*standard));
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      }
      record->what = *standard;
    } else {
      // By elimination this must be a Submenu. Any further alternative in the variant would make
      // std::get throw.
      const auto& submenu = std::get<Submenu>(entry.value);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, submenu.text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, submenu.enabled);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, "submenu");
      add_menu_items(item, submenu.items);
    }
    // Every item, separators and submenus included, gets an activation handler. menu_item_chosen
    // then decides what, if anything, happens.
    record->activated = SignalConnection(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                         callback(&on_menu_item_activated), this);
    dbusmenu_menuitem_child_append(parent, item);
    menu_items_.push_back(std::move(record));
  }
}

// dbusmenu calls this from C, so the lookup runs under guarded.
void StatusNotifierTray::on_menu_item_activated(DbusmenuMenuitem* item, guint, gpointer self) {
  guarded("tray menu", [&] { static_cast<StatusNotifierTray*>(self)->menu_item_chosen(item); });
}

// Searches all records, nested ones included, by item pointer; the first match decides and an
// unknown item is ignored. Predefined items other than Quit, separators among them, do nothing.
void StatusNotifierTray::menu_item_chosen(DbusmenuMenuitem* item) {
  for (const auto& record : menu_items_) {
    if (record->item.get() != item) continue;
    if (const auto* id = std::get_if<std::string>(&record->what)) {
      if (RuntimeHost* host = runtime_.host()) host->tray_menu_event(id_, *id);
    } else if (std::get<PredefinedMenuItem>(record->what) == PredefinedMenuItem::Quit) {
      runtime_.quit_from_menu();
    }
    return;
  }
}

// This can fire before or after on_watcher_appeared. Each callback records its own half of the
// condition and retries registration.
void StatusNotifierTray::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  tray->name_acquired_ = true;
  tray->register_with_watcher();
}

void StatusNotifierTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                             gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  tray->watcher_present_ = true;
  tray->register_with_watcher();
}

// Only clears the flag. The name is still owned, so a watcher that appears later triggers
// registration again.
void StatusNotifierTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<StatusNotifierTray*>(self)->watcher_present_ = false;
}

// Registration needs both our owned name and a present watcher. Because both callbacks call this,
// whichever comes second does the work, and so does every later reappearance of a watcher.
void StatusNotifierTray::register_with_watcher() {
  if (!name_acquired_ || !watcher_present_ || !bus_) return;
  // Fire and forget: a watcher that refuses leaves the icon where it was.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Turns one host activation into two framework events, press then release, with the same button
// and coordinates. Nothing is sent while the runtime has no host.
void StatusNotifierTray::click(MouseButton button, int x, int y) {
  RuntimeHost* host = runtime_.host();
  if (host == nullptr) return;
  TrayIconEvent event;
  event.kind = TrayIconEventKind::Click;
  event.button = button;
  event.id = spec_.id;
  event.x = x;
  event.y = y;
  // A host reports a finished click; the framework's events are press, then release.
  event.state = MouseButtonState::Down;
  host->tray_icon_event(id_, event);
  event.state = MouseButtonState::Up;
  host->tray_icon_event(id_, event);
}

// The GTK menu is built on first use and kept for later openings. With no menu in the spec,
// nothing opens.
void StatusNotifierTray::popup_menu(std::optional<GdkRectangle> at) {
  if (!spec_.menu) return;
  if (!popup_) {
    popup_ = GObjectPtr<GtkWidget>::retain(gtk_menu_new());
    fill_menu_shell(GTK_MENU_SHELL(popup_.get()), spec_.menu->items, nullptr, popup_actions_);
    gtk_widget_show_all(popup_.get());
  }
  // A host's request comes over the bus, with no input event to anchor the
  // menu to: it opens at the position the host gives, on the screen.
  GdkWindow* root = gdk_get_default_root_window();
  // With a position and a root window, the menu's top-left corner goes at the host's point, passed
  // as a 1x1 rectangle. Without either, the menu opens at the pointer.
  if (at && root != nullptr) {
    gtk_menu_popup_at_rect(GTK_MENU(popup_.get()), root, &*at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return;
  }
  gtk_menu_popup_at_pointer(GTK_MENU(popup_.get()), nullptr);
}

// Scroll and ProvideXdgActivationToken get only a reply. The three remaining methods all carry
// (ii) coordinates and map to left, middle and right clicks.
void StatusNotifierTray::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  guarded("tray icon", [&] {
    const std::string name(method);
    if (name == "Scroll") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (name == "ProvideXdgActivationToken") {
      // Sent just before Activate by hosts that have one, for the window it shows.
      const gchar* token = nullptr;
      // &s borrows the string from parameters without copying it. A null or empty token is
      // ignored.
      g_variant_get(parameters, "(&s)", &token);
      if (token != nullptr && *token != '\0') tray->runtime_.set_activation_token(token);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: the host waits for the reply, and what follows may take a while.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Activate opens the GTK popup only when the spec asks for a menu on left click, the same flag
    // reported as ItemIsMenu.
    if (name == "Activate") {
      tray->click(MouseButton::Left, x, y);
      if (tray->spec_.show_menu_on_left_click) tray->popup_menu(GdkRectangle{x, y, 1, 1});
    } else if (name == "SecondaryActivate") {
      tray->click(MouseButton::Middle, x, y);
    } else if (name == "ContextMenu") {
      // Hosts that read the dbusmenu show it themselves; this is for the others.
      tray->click(MouseButton::Right, x, y);
      if (tray->spec_.show_menu_on_right_click) tray->popup_menu(GdkRectangle{x, y, 1, 1});
    }
  });
}

// Returns one square (size, size, bytes) entry per prepared size, in the order start() built them.
// The bytes are copied into the variant.
GVariant* StatusNotifierTray::pixmaps() const {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& [size, argb] : sized_pixmaps_) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&all, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&all);
}

// The tooltip image is the spec's own icon at its own width and height, not the scaled set. A
// missing icon, a zero width or height, or an empty conversion all give an empty array.
GVariant* StatusNotifierTray::tooltip_pixmaps() const {
  if (!spec_.icon || spec_.icon->width == 0 || spec_.icon->height == 0) return empty_pixmaps();
  const std::vector<uint8_t> argb = argb32_of(pixbuf_of(*spec_.icon).get());
  if (argb.empty()) return empty_pixmaps();
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(spec_.icon->width),
                                   static_cast<gint32>(spec_.icon->height), bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// Values are computed on every read, so they follow the spec and the app info at the moment of the
// call. Title falls back to the spec id when there is no tooltip: id "main" with no tooltip reads
// as "main".
GVariant* StatusNotifierTray::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* property, GError** error,
                                              gpointer self) {
  auto* tray = static_cast<StatusNotifierTray*>(self);
  const std::string name(property);
  const std::string title = tray->spec_.tooltip.value_or(tray->spec_.id);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray->spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // The installed icon by name (hosts draw it from the theme at any size and
  // scale); the pixmaps for hosts that cannot find it.
  if (name == "IconName") {
    // The application identifier is given only when icon_installed finds it. An empty name sends
    // the host to IconPixmap instead.
    const std::string& icon = tray->runtime_.app_info().identifier;
    return g_variant_new_string(icon_installed(icon) ? icon.c_str() : "");
  }
  if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "IconPixmap") return tray->pixmaps();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  // The tuple is (icon name, pixmaps, title, description). The tooltip text goes in the title
  // slot, and the icon name and description stay empty.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", tray->tooltip_pixmaps(),
                         tray->spec_.tooltip.value_or("").c_str(), "");
  // A host that sees ItemIsMenu opens the menu on a left click itself.
  if (name == "ItemIsMenu") return g_variant_new_boolean(tray->spec_.show_menu_on_left_click);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // Any name not matched above gets a D-Bus unknown-property error.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace qel::fw::gtk
