// How the runtime meets the desktop beyond its windows: the application's
// identity and icons, activation tokens, the desktop's colour-scheme
// preference and whether a tray host is present.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel/fw/gobject.h"
#include "qel/fw/runtime.h"

namespace qel::fw::gtk {

// --- identity and icons ---------------------------------------------------------------

// Program name and window class (both the identifier): what window managers,
// docks and the desktop entry's StartupWMClass match on.
void adopt_application_identity(const ApplicationInfo& info);

// PNG files as pixbufs, in the given order; files that do not decode are left out.
std::vector<GObjectPtr<GdkPixbuf>> decode_icons(std::span<const std::span<const uint8_t>> pngs);
// A pixbuf of the RGBA image (copied); nothing when the image is malformed.
GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image);

// The picture at `size` x `size`: the smallest source at least that large,
// scaled down, else the largest scaled up; an exact size is used as it is.
GObjectPtr<GdkPixbuf> icon_at_size(const std::vector<GObjectPtr<GdkPixbuf>>& sources, int size);

// The pixmap sizes a tray icon offers hosts (panels of 16 to 48 pixels, at
// scale 1 and 2, and large views).
inline constexpr int kTrayPixmapSizes[] = {16, 22, 24, 32, 48, 64, 128};

// ARGB32 in network byte order, rows top to bottom (StatusNotifierItem pixmaps).
std::vector<uint8_t> argb32_of(GdkPixbuf* pixbuf);

// Whether the icon theme finds an icon of that name (the installed one).
bool icon_installed(const std::string& name);

// --- activation ---------------------------------------------------------------------------

// The X server time a startup-notification id carries ("..._TIME<n>"), or 0.
uint32_t startup_time(std::string_view startup_id);

// Brings the window forward with an activation token: an xdg-activation token
// on Wayland, a startup-notification id (with its time) on X11.
void present_with_token(GtkWindow* window, const std::string& token);

// A token waiting for the next window presentation; it goes stale after a few
// seconds (a click the program then ignored must not lend its token to a later
// presentation).
class PendingToken {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{10};
  void set(std::string token, Clock::time_point now = Clock::now());
  std::optional<std::string> take(Clock::time_point now = Clock::now());

 private:
  std::optional<std::string> token_;
  Clock::time_point since_{};
};

// --- colour scheme ------------------------------------------------------------------------

enum class ColorScheme : uint8_t { NoPreference, Dark, Light };

// The Settings portal's org.freedesktop.appearance color-scheme (0, 1, 2).
ColorScheme color_scheme_from_portal(uint32_t value);
// GSettings org.gnome.desktop.interface color-scheme ("default", "prefer-dark", ...).
ColorScheme color_scheme_from_gsettings(std::string_view value);

// Follows the desktop's colour-scheme preference, live: the Settings portal,
// or GSettings where no portal answers. `apply` runs on the main thread with
// each value that differs from the last one, the first included.
class ColorSchemeMonitor {
 public:
  explicit ColorSchemeMonitor(std::function<void(ColorScheme)> apply);
  ~ColorSchemeMonitor();
  ColorSchemeMonitor(const ColorSchemeMonitor&) = delete;
  ColorSchemeMonitor& operator=(const ColorSchemeMonitor&) = delete;

 private:
  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer self);
  static void on_portal_read(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_gsettings_changed(GSettings* settings, const gchar* key, gpointer self);
  // Asks the portal (ReadOne, then Read); GSettings when it has no answer.
  void read_portal(const char* method);
  void use_gsettings();
  void deliver(ColorScheme scheme);

  std::function<void(ColorScheme)> apply_;
  std::optional<ColorScheme> last_;
  GObjectPtr<GDBusConnection> bus_;
  // Cancelled with the monitor: a late answer never reaches a freed one.
  GObjectPtr<GCancellable> cancellable_;
  bool asked_read_ = false;
  guint portal_subscription_ = 0;
  GObjectPtr<GSettings> settings_;
  SignalConnection settings_changed_;
};

// --- tray host ------------------------------------------------------------------------------

// Whether a StatusNotifier host is registered with the watcher, followed as
// the watcher and hosts come and go. Asked without waiting: until the first
// answer is in, there is none.
class TrayHostMonitor {
 public:
  // The watcher's answers wait this long at most.
  static constexpr int kTimeoutMs = 1000;

  TrayHostMonitor();
  ~TrayHostMonitor();
  TrayHostMonitor(const TrayHostMonitor&) = delete;
  TrayHostMonitor& operator=(const TrayHostMonitor&) = delete;

  bool available() const { return available_; }
  // Runs `then` once the first answer is in (at once when it is).
  void when_known(std::function<void()> then);

 private:
  void learn(bool available);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer self);
  static void on_property(GObject* bus, GAsyncResult* result, gpointer self);
  void read_property();

  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_;
  guint watch_ = 0;
  guint subscription_ = 0;
  bool available_ = false;
  bool known_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace qel::fw::gtk
