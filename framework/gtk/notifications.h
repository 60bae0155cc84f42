// Desktop notifications over org.freedesktop.Notifications, and the
// desktop's notification settings.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qel/fw/gobject.h"
#include "qel/fw/notification.h"

namespace qel::fw::gtk {

class DesktopNotifier {
 public:
  // `on_activation_token` receives the token the server sends with an
  // activation (notifications 1.2), before the activation is handled.
  explicit DesktopNotifier(std::function<void(std::string)> on_activation_token)
      : on_activation_token_(std::move(on_activation_token)) {}
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Reads the document, shows the notification with a "default" action, and
  // calls on_activated on a thread of its own when the user activates it.
  Status show(const Notification& notification);

 private:
  struct Shown {
    std::function<void(std::string_view)> on_activated;
    std::string launch;
    std::string activation_token;
  };
  Status connect();
  // Whether the running server reads the body as markup ("body-markup"). Asked
  // once per server: the answer is kept until the name changes owner.
  bool body_is_markup();
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self);
  static void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* signal, GVariant* parameters,
                               gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  guint token_subscription_ = 0;
  guint owner_subscription_ = 0;
  std::function<void(std::string)> on_activation_token_;
  std::map<uint32_t, Shown> shown_;
  // The server that answered GetCapabilities (its unique name) and its answer.
  std::string capabilities_owner_;
  std::optional<bool> body_markup_;
};

// The body as a markup server shows it as written: "&", "<" and ">" as
// entities. Quotes need none outside a tag, where the text never is.
std::string escape_body_markup(std::string_view text);

// The first known notification-settings program found in PATH, started with
// its arguments; "program not found" when there is none.
Status launch_notification_settings();

}  // namespace qel::fw::gtk
