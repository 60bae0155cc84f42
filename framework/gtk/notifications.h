// Desktop notifications over org.freedesktop.Notifications, and the
// desktop's notification settings.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/fw/gobject.h"
#include "qel/fw/notification.h"

namespace qel::fw::gtk {

// The notification server's answer to one method call.
struct ServerAnswer {
  GVariantPtr values;  // the reply's arguments; empty when there is no reply
  std::string sender;  // the unique name that answered
  std::string error;   // why there is no reply
  bool timed_out = false;
};
// Calls `method` of the notification server with `arguments` (a floating
// reference the call sinks) and hands the answer to `answered` on the main
// thread. Never waits.
using ServerCall = std::function<void(const char* method, GVariant* arguments, int timeout_ms,
                                      std::function<void(ServerAnswer)> answered)>;

// How notifications show the application: its icon by name where the icon
// theme has it, else its picture.
struct NotifierIdentity {
  std::string icon_name;
  GObjectPtr<GdkPixbuf> image;
};

class DesktopNotifier {
 public:
  static constexpr int kCapabilitiesTimeoutMs = 2000;
  static constexpr int kNotifyTimeoutMs = 5000;

  // `on_activation_token` receives the token the server sends with an
  // activation (notifications 1.2), before the activation is handled.
  // Without `call` the notifier speaks to the session bus.
  DesktopNotifier(NotifierIdentity identity, std::function<void(std::string)> on_activation_token,
                  ServerCall call = {});
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Reads the document and shows the notification with a "default" action;
  // `done` gets the server's answer. on_activated runs on a thread of its own
  // when the user activates it.
  void show(const Notification& notification, std::function<void(Status)> done);

 private:
  struct Shown {
    std::function<void(std::string_view)> on_activated;
    std::string launch;
    std::string activation_token;
  };
  Status connect();
  void call_bus(const char* method, GVariant* arguments, int timeout_ms,
                std::function<void(ServerAnswer)> answered);
  // Whether the running server reads the body as markup ("body-markup"),
  // asked once per server: the answer (or its absence) is kept until the name
  // changes owner, and shows wait for it rather than ask again.
  void with_body_markup(std::function<void(bool)> then);
  GVariant* hints(const Notification& notification) const;
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self);
  static void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* signal, GVariant* parameters,
                               gpointer self);

  NotifierIdentity identity_;
  std::function<void(std::string)> on_activation_token_;
  ServerCall call_;
  GObjectPtr<GDBusConnection> bus_;
  // Cancelled with the notifier: an answer never reaches a freed one.
  GObjectPtr<GCancellable> cancellable_;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint token_subscription_ = 0;
  guint owner_subscription_ = 0;
  std::map<uint32_t, Shown> shown_;
  // The server that answered GetCapabilities (its unique name) and its answer.
  std::string capabilities_owner_;
  std::optional<bool> body_markup_;
  std::vector<std::function<void(bool)>> waiting_for_capabilities_;
  // Counts changes of owner, so an answer of the one before is not kept.
  uint64_t owner_generation_ = 0;
};

// The first known notification-settings program found in PATH, started with
// its arguments; "program not found" when there is none.
Status launch_notification_settings();

}  // namespace qel::fw::gtk
