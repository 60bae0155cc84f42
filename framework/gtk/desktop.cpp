/*
 * Connects the GTK runtime to the desktop: it sets the program name and window class, turns PNG
 * bytes and RGBA buffers into pixbufs, picks and scales an icon for a size, and converts pixbufs
 * to ARGB32 tray pixmaps. Windows are presented with an activation token in the way each display
 * backend needs, and PendingToken holds one token until it goes stale. ColorSchemeMonitor reads
 * the Settings portal asynchronously (ReadOne, then Read), subscribes to its changes, and falls
 * back to GSettings; every source ends in deliver, which drops repeats. TrayHostMonitor follows
 * the watcher's name, its signals and its host property, and runs queued callbacks once the first
 * answer arrives. Both monitors pass a raw `this` to GDBus, so their destructors cancel pending
 * calls.
 */
#include "desktop.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "runtime.h"
#include "tray.h"

// Last: Xlib defines Status as a macro.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace qel::fw::gtk {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
// A call that times out ends with a null reply and an error other than cancellation, which
// on_portal_read handles like any other missing answer.
constexpr int kPortalTimeoutMs = 2000;

constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

// Portals before version 2 of the interface wrap the value once more.
GVariant* unwrap(GVariant* value) {
  // Takes over the caller's reference and strips any depth of wrapping, releasing each outer
  // variant, so the caller owns only the innermost value.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

// The boolean in a "(v)" reply; false for anything else.
bool boolean_reply(const GVariantPtr& reply) {
  if (!reply) return false;
  // Child 0 is the "(v)" reply's variant; unwrap consumes that reference, and the inner one it
  // returns is released below.
  GVariant* value = unwrap(g_variant_get_child_value(reply.get(), 0));
  const bool yes = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                   g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  return yes;
}

}  // namespace

// --- identity and icons ---------------------------------------------------------------

void adopt_application_identity(const ApplicationInfo& info) {
  // An empty identifier leaves GTK's default program name and class in place.
  if (info.identifier.empty()) return;
  g_set_prgname(info.identifier.c_str());
  gdk_set_program_class(info.identifier.c_str());
}

std::vector<GObjectPtr<GdkPixbuf>> decode_icons(std::span<const std::span<const uint8_t>> pngs) {
  std::vector<GObjectPtr<GdkPixbuf>> icons;
  for (std::span<const uint8_t> png : pngs) {
    GObjectPtr<GdkPixbufLoader> loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) continue;
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    // Close runs even when the write failed, and both must succeed for the picture to be kept.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader's pixbuf is borrowed from the loader, so it is retained rather than adopted
    // before the loader is freed at the end of the iteration.
    if (written && closed && pixbuf != nullptr)
      icons.push_back(GObjectPtr<GdkPixbuf>::retain(pixbuf));
  }
  return icons;
}

GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
  // The byte count is taken in size_t; for example, a 2 x 3 image needs 24 bytes, and a shorter
  // buffer yields an empty pointer while a longer one is cut to 24.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() < std::size_t{image.width} * image.height * 4)
    return {};
  // The pixbuf keeps its own reference to these bytes, so the unref below drops only this
  // function's reference.
  GBytes* pixels = g_bytes_new(image.rgba.data(), std::size_t{image.width} * image.height * 4);
  GObjectPtr<GdkPixbuf> pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  g_bytes_unref(pixels);
  return pixbuf;
}

GObjectPtr<GdkPixbuf> icon_at_size(const std::vector<GObjectPtr<GdkPixbuf>>& sources, int size) {
  GdkPixbuf* best = nullptr;
  for (const GObjectPtr<GdkPixbuf>& source : sources) {
    // A source is measured by its shorter side.
    const int side =
        std::min(gdk_pixbuf_get_width(source.get()), gdk_pixbuf_get_height(source.get()));
    if (best == nullptr) {
      best = source.get();
      continue;
    }
    const int best_side = std::min(gdk_pixbuf_get_width(best), gdk_pixbuf_get_height(best));
    // Prefer the smallest picture that is large enough, else the largest.
    const bool fits = side >= size;
    const bool best_fits = best_side >= size;
    // Example for size 24 with sources of 16, 32 and 64: 16 is taken first, 32 replaces it because
    // it fits and 16 does not, and 64 loses to the smaller 32; for size 100, none fits and 64, the
    // largest, wins.
    if ((fits && (!best_fits || side < best_side)) || (!fits && !best_fits && side > best_side))
      best = source.get();
  }
  // No sources gives an empty pointer.
  if (best == nullptr) return {};
  // An exact square match is shared with one more reference instead of being scaled.
  if (gdk_pixbuf_get_width(best) == size && gdk_pixbuf_get_height(best) == size)
    return GObjectPtr<GdkPixbuf>::retain(best);
  // A source that is not square is stretched to a square.
  return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(best, size, size, GDK_INTERP_HYPER));
}

std::vector<uint8_t> argb32_of(GdkPixbuf* pixbuf) {
  std::vector<uint8_t> argb;
  // Anything other than 8-bit RGB, or a null pixbuf, gives an empty vector.
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
    return argb;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  argb.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by the rowstride because a row may be padded beyond width * channels bytes.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Each pixel is written alpha first; a pixbuf without alpha is written fully opaque.
      argb.push_back(alpha ? p[3] : 0xff);
      argb.push_back(p[0]);
      argb.push_back(p[1]);
      argb.push_back(p[2]);
    }
  }
  return argb;
}

bool icon_installed(const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // An empty name is false without consulting the theme.
  return !name.empty() && theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str());
}

// --- activation ---------------------------------------------------------------------------

uint32_t startup_time(std::string_view startup_id) {
  // The last "_TIME" is used and the digits start after its 5 characters: "launch_TIME12345" gives
  // 12345, while "launch_TIME", "launch_TIME12a" or a number beyond uint32 all give 0.
  const std::size_t at = startup_id.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = startup_id.substr(at + 5);
  uint32_t time = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return time;
}

void present_with_token(GtkWindow* window, const std::string& token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // GDK hands the display's token to xdg-activation when the window is presented.
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    gtk_window_present(window);
    return;
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    // The id ends the launch's startup notification; its time is the user
    // interaction the window manager weighs against focus stealing.
    gtk_widget_realize(GTK_WIDGET(window));
    gtk_window_set_startup_id(window, token.c_str());
    const uint32_t time = startup_time(token);
    // A token without a usable time (0) falls back to GDK_CURRENT_TIME.
    gtk_window_present_with_time(window, time != 0 ? time : GDK_CURRENT_TIME);
    return;
  }
#endif
  (void)display;
  // Other backends, or a build without either backend, ignore the token.
  gtk_window_present(window);
}

void PendingToken::set(std::string token, Clock::time_point now) {
  token_ = std::move(token);
  since_ = now;
}

std::optional<std::string> PendingToken::take(Clock::time_point now) {
  std::optional<std::string> token = std::exchange(token_, std::nullopt);
  // The token is cleared whether it is fresh or stale, so one token serves at most one
  // presentation; set at t and taken at t + 11 s it yields nothing, while at exactly t + 10 s it
  // is still returned.
  if (token && now - since_ > kLifetime) return std::nullopt;
  return token;
}

// --- colour scheme ------------------------------------------------------------------------

ColorScheme color_scheme_from_portal(uint32_t value) {
  // The portal's 0 and any unknown value mean no preference.
  switch (value) {
    case 1:
      return ColorScheme::Dark;
    case 2:
      return ColorScheme::Light;
    default:
      return ColorScheme::NoPreference;
  }
}

ColorScheme color_scheme_from_gsettings(std::string_view value) {
  if (value == "prefer-dark") return ColorScheme::Dark;
  if (value == "prefer-light") return ColorScheme::Light;
  return ColorScheme::NoPreference;
}

ColorSchemeMonitor::ColorSchemeMonitor(std::function<void(ColorScheme)> apply)
    : apply_(std::move(apply)), cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  // Without a session bus there is no portal, so GSettings is tried at once; that path may call
  // `apply` before the constructor returns.
  bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) {
    use_gsettings();
    return;
  }
  // Started on demand on most desktops; ReadOne is version 2 of the interface.
  read_portal("ReadOne");
}

ColorSchemeMonitor::~ColorSchemeMonitor() {
  // Cancelling first makes pending portal calls finish with G_IO_ERROR_CANCELLED, which
  // on_portal_read returns on without touching the freed monitor.
  g_cancellable_cancel(cancellable_.get());
  if (bus_ && portal_subscription_ != 0)
    g_dbus_connection_signal_unsubscribe(bus_.get(), portal_subscription_);
}

void ColorSchemeMonitor::read_portal(const char* method) {
  // GDBus checks the "(v)" reply type, and a reply of another type arrives as an error, giving a
  // null reply.
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kSettingsInterface, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, cancellable_.get(),
                         &on_portal_read, this);
}

void ColorSchemeMonitor::on_portal_read(GObject* bus, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  // The destructor cancels the cancellable, so a cancelled call must not dereference `data`.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<ColorSchemeMonitor*>(data);
  guarded("colour scheme", [&] {
    if (!reply) {
      // The first failure retries once with the older Read; asked_read_ is then true, so a second
      // failure goes to GSettings.
      if (!std::exchange(self->asked_read_, true)) return self->read_portal("Read");
      return self->use_gsettings();
    }
    GVariant* value = unwrap(g_variant_get_child_value(reply.get(), 0));
    const bool usable = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32);
    if (usable) {
      // The current value is delivered before subscribing; the subscription matches only the
      // appearance namespace as its first argument, so the key is still checked in
      // on_portal_signal.
      self->deliver(color_scheme_from_portal(g_variant_get_uint32(value)));
      self->portal_subscription_ = g_dbus_connection_signal_subscribe(
          self->bus_.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
          kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, &on_portal_signal, self, nullptr);
    }
    if (value != nullptr) g_variant_unref(value);
    // A reply holding anything but a uint32 goes straight to GSettings, without a Read retry.
    if (!usable) self->use_gsettings();
  });
}

void ColorSchemeMonitor::on_portal_signal(GDBusConnection*, const gchar*, const gchar*,
                                          const gchar*, const gchar*, GVariant* parameters,
                                          gpointer self) {
  guarded("colour scheme", [&] {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The strings are borrowed from `parameters`, while the "v" value is a new reference that
    // unwrap takes over.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    value = unwrap(value);
    // The key is compared too, since the subscription filters only on the namespace.
    if (std::string_view(space) == kAppearance && std::string_view(key) == kColorScheme &&
        value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
      static_cast<ColorSchemeMonitor*>(self)->deliver(
          color_scheme_from_portal(g_variant_get_uint32(value)));
    if (value != nullptr) g_variant_unref(value);
  });
}

void ColorSchemeMonitor::use_gsettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
  const bool has_key = schema != nullptr && g_settings_schema_has_key(schema, kColorScheme);
  if (schema != nullptr) g_settings_schema_unref(schema);
  // Without the schema or its key nothing is delivered, and `apply` never runs; checking first
  // keeps g_settings_new from being called for a schema that is not installed.
  if (!has_key) return;
  settings_ = GObjectPtr<GSettings>::adopt(g_settings_new(kInterfaceSchema));
  settings_changed_ = SignalConnection(settings_.get(), "changed::color-scheme",
                                       callback(&on_gsettings_changed), this);
  // Reads the current value at once so the first preference is delivered without waiting for a
  // change.
  on_gsettings_changed(settings_.get(), kColorScheme, this);
}

void ColorSchemeMonitor::on_gsettings_changed(GSettings* settings, const gchar*, gpointer self) {
  guarded("colour scheme", [&] {
    GCharPtr value(g_settings_get_string(settings, kColorScheme));
    static_cast<ColorSchemeMonitor*>(self)->deliver(color_scheme_from_gsettings(value.str()));
  });
}

void ColorSchemeMonitor::deliver(ColorScheme scheme) {
  // last_ starts empty, so the first value always passes, NoPreference included.
  if (last_ == scheme) return;
  last_ = scheme;
  apply_(scheme);
}

// --- tray host ------------------------------------------------------------------------------

TrayHostMonitor::TrayHostMonitor() {
  bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) {
    // available_ stays false, so when_known callbacks run at once with no host.
    known_ = true;  // nowhere a host could be
    return;
  }
  cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // Any signal from the watcher's name, interface and path reaches on_signal, which picks the two
  // it understands.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  // The first answer: the name has no owner, or its owner's property.
  watch_ =
      g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &on_watcher_appeared, &on_watcher_vanished, this, nullptr);
}

void TrayHostMonitor::when_known(std::function<void()> then) {
  // Once the first answer is known, `then` runs synchronously inside this call.
  if (known_) return then();
  waiting_.push_back(std::move(then));
}

void TrayHostMonitor::learn(bool available) {
  available_ = available;
  // available_ follows every answer, but only the first answer releases the waiting callbacks.
  if (std::exchange(known_, true)) return;
  std::vector<std::function<void()>> waiting;
  // The queue is moved out before running, so it is empty while the callbacks run.
  waiting.swap(waiting_);
  for (const std::function<void()>& then : waiting) then();
}

TrayHostMonitor::~TrayHostMonitor() {
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void TrayHostMonitor::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                          gpointer self) {
  // The watcher appearing does not settle availability; its property is read first.
  static_cast<TrayHostMonitor*>(self)->read_property();
}

void TrayHostMonitor::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<TrayHostMonitor*>(self)->learn(false);
}

void TrayHostMonitor::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer self) {
  auto* monitor = static_cast<TrayHostMonitor*>(self);
  const std::string_view name(signal);
  if (name == "StatusNotifierHostRegistered") {
    // A host registering settles availability without a property read.
    monitor->learn(true);
  } else if (name == "StatusNotifierHostUnregistered") {
    // Another host may still be there: the watcher knows.
    monitor->read_property();
  }
}

void TrayHostMonitor::read_property() {
  // The cancellable outlives no monitor: a late answer never reaches a freed one.
  g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcherName, kHostProperty),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs,
                         cancellable_.get(), &on_property, this);
}

void TrayHostMonitor::on_property(GObject* bus, GAsyncResult* result, gpointer self) {
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // A failed call or a reply that is not a boolean counts as no host.
  guarded("tray host", [&] { static_cast<TrayHostMonitor*>(self)->learn(boolean_reply(reply)); });
}

}  // namespace qel::fw::gtk
