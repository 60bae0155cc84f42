#include "notifications.h"

#include <array>
#include <thread>
#include <vector>

#include "../core/notification_document.h"
#include "runtime_impl.h"

namespace qel::fw::gtk {

namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kDefaultAction = "default";
constexpr int kCallTimeoutMs = 5000;
// Notifications whose close was never reported are forgotten past this many.
constexpr std::size_t kMaxShown = 256;

struct SettingsProgram {
  const char* program;
  std::array<const char*, 2> arguments;  // null-terminated
};

// In order of preference: the desktop most likely to be running first.
constexpr std::array<SettingsProgram, 8> kSettingsPrograms{{
    {"gnome-control-center", {"notifications", nullptr}},
    {"systemsettings", {"kcm_notifications", nullptr}},
    {"systemsettings5", {"kcm_notifications", nullptr}},
    {"xfce4-notifyd-config", {nullptr, nullptr}},
    {"cinnamon-settings", {"notifications", nullptr}},
    {"budgie-control-center", {"notifications", nullptr}},
    {"mate-notification-properties", {nullptr, nullptr}},
    {"lxqt-config-notificationd", {nullptr, nullptr}},
}};

}  // namespace

std::string escape_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

DesktopNotifier::~DesktopNotifier() {
  if (bus_) {
    for (guint subscription :
         {action_subscription_, closed_subscription_, token_subscription_, owner_subscription_})
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
  }
}

Status DesktopNotifier::connect() {
  if (bus_) return ok();
  GErrorPtr error;
  bus_ =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_) return fail("no session bus: " + error.message());
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kNotificationsName, kNotificationsName, "ActionInvoked", kNotificationsPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kNotificationsName, kNotificationsName, "NotificationClosed", kNotificationsPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  token_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kNotificationsName, kNotificationsName, "ActivationToken", kNotificationsPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  owner_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", kNotificationsName, G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed,
      this, nullptr);
  return ok();
}

bool DesktopNotifier::body_is_markup() {
  if (body_markup_) return *body_markup_;
  GObjectPtr<GDBusMessage> call = GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_call(
      kNotificationsName, kNotificationsPath, kNotificationsName, "GetCapabilities"));
  GErrorPtr error;
  GObjectPtr<GDBusMessage> reply =
      GObjectPtr<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_sync(
          bus_.get(), call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
          error.out()));
  GVariant* body = reply ? g_dbus_message_get_body(reply.get()) : nullptr;
  // Unknown (no answer) reads as markup, so that the text shows as written
  // either way; it is asked again next time.
  if (!reply || g_dbus_message_get_message_type(reply.get()) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)")))
    return true;
  bool markup = false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(body, "(as)", &capabilities);
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability))
    if (std::string_view(capability) == "body-markup") markup = true;
  g_variant_iter_free(capabilities);
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  capabilities_owner_ = sender != nullptr ? sender : "";
  body_markup_ = markup;
  return markup;
}

void DesktopNotifier::on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<DesktopNotifier*>(self);
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // Our own question may have started the server: its answer stays.
  if (notifier->capabilities_owner_ == new_owner) return;
  notifier->body_markup_.reset();
  notifier->capabilities_owner_.clear();
}

Status DesktopNotifier::show(const Notification& notification) {
  Result<detail::NotificationText> text =
      detail::parse_notification_document(notification.document);
  if (!text) return fail(text.error());
  QEL_TRY(connect());
  // The summary is plain text by the protocol; only the body may be markup.
  const std::string body = body_is_markup() ? escape_body_markup(text->body) : text->body;

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!notification.sender_id.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(notification.sender_id.c_str()));

  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus_.get(), kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
      g_variant_new("(susssasa{sv}i)", notification.sender_id.c_str(), 0u, "",
                    text->summary.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
  if (!reply) return fail("the notification service failed: " + error.message());
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  if (notification.on_activated) {
    if (shown_.size() >= kMaxShown) shown_.erase(shown_.begin());
    shown_[id] = Shown{notification.on_activated, text->launch, {}};
  }
  return ok();
}

void DesktopNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<DesktopNotifier*>(self);
  guarded("notification signal", [&] {
    const std::string name(signal);
    guint32 id = 0;
    if (name == "NotificationClosed") {
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      notifier->shown_.erase(id);
      return;
    }
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto found = notifier->shown_.find(id);
    if (name == "ActivationToken") {
      // Comes just before ActionInvoked, for the window the activation shows.
      if (found != notifier->shown_.end()) found->second.activation_token = action;
      return;
    }
    if (found == notifier->shown_.end() || std::string_view(action) != kDefaultAction) return;
    Shown shown = std::move(found->second);
    notifier->shown_.erase(found);
    if (!shown.activation_token.empty() && notifier->on_activation_token_)
      notifier->on_activation_token_(shown.activation_token);
    // The handler may wait for the main thread, so it must never run on it.
    std::thread([shown = std::move(shown)] {
      guarded("notification activation", [&] { shown.on_activated(shown.launch); });
    }).detach();
  });
}

Status launch_notification_settings() {
  for (const SettingsProgram& candidate : kSettingsPrograms) {
    GCharPtr path(g_find_program_in_path(candidate.program));
    if (!path) continue;
    std::vector<gchar*> argv{const_cast<gchar*>(path.get())};
    for (const char* argument : candidate.arguments)
      if (argument != nullptr) argv.push_back(const_cast<gchar*>(argument));
    argv.push_back(nullptr);
    GErrorPtr error;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       error.out()))
      return fail(error.message());
    return ok();
  }
  return fail("program not found");
}

}  // namespace qel::fw::gtk
