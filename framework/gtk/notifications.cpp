/*
 * Shows notifications through the freedesktop notification service on the session bus and routes
 * their activation back to the caller. show parses the toast document, connects lazily, asks once
 * for the server's capabilities to decide whether the body needs escaping, then sends Notify and
 * keeps the callback under the returned id. Bus signals arrive in on_signal, which pairs an
 * activation token with the later default-action invocation and runs the handler on its own
 * thread. on_owner_changed drops the cached capability answer when the service changes hands, and
 * a generation counter keeps a stale answer out of the cache. Calls go through call_, so a
 * ServerCall given to the constructor replaces the bus.
 */
#include "notifications.h"

#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "../core/notification_document.h"
#include "qel/base/text.h"
#include "runtime.h"

namespace qel::fw::gtk {

namespace {

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The only action offered; show pairs it with an empty label in the action list.
constexpr const char* kDefaultAction = "default";
// Notifications whose close was never reported are forgotten past this many.
constexpr std::size_t kMaxShown = 256;

// Each unused argument slot is nullptr, and launch_notification_settings skips those slots when
// building argv.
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

DesktopNotifier::DesktopNotifier(NotifierIdentity identity,
                                 std::function<void(std::string)> on_activation_token,
                                 ServerCall call)
    : identity_(std::move(identity)),
      on_activation_token_(std::move(on_activation_token)),
      call_(std::move(call)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

// Cancelling first makes every pending call's callback return on G_IO_ERROR_CANCELLED before it
// can touch this notifier.
DesktopNotifier::~DesktopNotifier() {
  g_cancellable_cancel(cancellable_.get());
  if (bus_) {
    for (guint subscription :
         {action_subscription_, closed_subscription_, token_subscription_, owner_subscription_})
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
  }
}

// Safe to call again once connected; the session bus connection is kept for the notifier's
// lifetime.
Status DesktopNotifier::connect() {
  if (bus_) return ok();
  GErrorPtr error;
  bus_ =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus_) return fail("no session bus: " + error.message());
  // All three notification signals are matched on sender, interface and path and go to on_signal,
  // which tells them apart by signal name.
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kNotificationsName, kNotificationsName, "ActionInvoked", kNotificationsPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kNotificationsName, kNotificationsName, "NotificationClosed", kNotificationsPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  token_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kNotificationsName, kNotificationsName, "ActivationToken", kNotificationsPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
  // The arg0 filter limits NameOwnerChanged to the notification service's own name.
  owner_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", kNotificationsName, G_DBUS_SIGNAL_FLAGS_NONE, &on_owner_changed,
      this, nullptr);
  // show connects only while call_ is empty, so with a ServerCall given to the constructor no bus
  // signals are ever subscribed.
  call_ = [this](const char* method, GVariant* arguments, int timeout_ms,
                 std::function<void(ServerAnswer)> answered) {
    call_bus(method, arguments, timeout_ms, std::move(answered));
  };
  return ok();
}

void DesktopNotifier::call_bus(const char* method, GVariant* arguments, int timeout_ms,
                               std::function<void(ServerAnswer)> answered) {
  // A message rather than a plain call: the reply names who sent it.
  GObjectPtr<GDBusMessage> message = GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_call(
      kNotificationsName, kNotificationsPath, kNotificationsName, method));
  g_dbus_message_set_body(message.get(), arguments);
  // Heap-held so it survives until the async reply; the callback's unique_ptr frees it on every
  // path, cancellation included.
  auto* pending = new std::function<void(ServerAnswer)>(std::move(answered));
  g_dbus_connection_send_message_with_reply(
      bus_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, timeout_ms, nullptr,
      cancellable_.get(),
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(ServerAnswer)>> then(
            static_cast<std::function<void(ServerAnswer)>*>(data));
        GErrorPtr error;
        GObjectPtr<GDBusMessage> reply =
            GObjectPtr<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_finish(
                G_DBUS_CONNECTION(bus), result, error.out()));
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        ServerAnswer answer;
        // An error reply turns into a GError here and is then reported like a failed send.
        if (reply && g_dbus_message_to_gerror(reply.get(), error.out())) reply = {};
        if (!reply) {
          // Telling a timeout apart lets show report an unresponsive service separately from one
          // that refused.
          answer.timed_out = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
          answer.error = error.message();
        } else {
          GVariant* body = g_dbus_message_get_body(reply.get());
          answer.values = GVariantPtr(body != nullptr ? g_variant_ref(body) : nullptr);
          const gchar* sender = g_dbus_message_get_sender(reply.get());
          // The sender's unique name is what on_owner_changed compares against to keep a
          // capability answer.
          answer.sender = sender != nullptr ? sender : "";
        }
        // The answer callback runs under guarded, so an exception from the waiting code does not
        // escape into the GLib main loop.
        guarded("notification server answer", [&] { (*then)(std::move(answer)); });
      },
      pending);
}

void DesktopNotifier::with_body_markup(std::function<void(bool)> then) {
  // Once known, the answer is reused without another bus round trip.
  if (body_markup_) return then(*body_markup_);
  waiting_for_capabilities_.push_back(std::move(then));
  if (waiting_for_capabilities_.size() > 1) return;  // asked already
  // Snapshot of the owner generation; if the service changes hands before the answer, the answer
  // is still handed to the waiters but not cached.
  const uint64_t asked_of = owner_generation_;
  call_("GetCapabilities", g_variant_new("()"), kCapabilitiesTimeoutMs,
        [this, asked_of](ServerAnswer answer) {
          // Unknown (no answer) reads as markup, so that the text shows as
          // written either way.
          bool markup = true;
          // A reply of any other type, or none, keeps the default of markup.
          if (answer.values && g_variant_is_of_type(answer.values.get(), G_VARIANT_TYPE("(as)"))) {
            markup = false;
            GVariantIter* capabilities = nullptr;
            g_variant_get(answer.values.get(), "(as)", &capabilities);
            const gchar* capability = nullptr;
            while (g_variant_iter_next(capabilities, "&s", &capability))
              if (std::string_view(capability) == "body-markup") markup = true;
            g_variant_iter_free(capabilities);
          }
          if (asked_of == owner_generation_) {
            capabilities_owner_ = answer.sender;
            body_markup_ = markup;
          }
          std::vector<std::function<void(bool)>> waiting;
          // Swapped out before calling, so a waiter that asks again starts from an empty queue.
          waiting.swap(waiting_for_capabilities_);
          for (const std::function<void(bool)>& show : waiting) show(markup);
        });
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
  // A question on its way is the old owner's to answer, unless the name only
  // now has one (started for that very question).
  if (*old_owner != '\0') ++notifier->owner_generation_;
}

GVariant* DesktopNotifier::hints(const Notification& notification) const {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!notification.sender_id.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(notification.sender_id.c_str()));
  // Servers that look up no desktop entry show the icon only when it comes
  // with the notification: by name, or as the picture itself.
  if (GdkPixbuf* image = identity_.image.get(); identity_.icon_name.empty() && image != nullptr) {
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const int bits = gdk_pixbuf_get_bits_per_sample(image);
    // The last row is as long as its pixels, not the stride.
    const gsize size = static_cast<gsize>(stride) * (height - 1) +
                       static_cast<gsize>(width) * ((channels * bits + 7) / 8);
    GVariant* pixels =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(image), size, 1);
    g_variant_builder_add(&hints, "{sv}", "image-data",
                          g_variant_new("(iiibii@ay)", width, height, stride,
                                        gdk_pixbuf_get_has_alpha(image), bits, channels, pixels));
  }
  return g_variant_builder_end(&hints);
}

void DesktopNotifier::show(const Notification& notification, std::function<void(Status)> done) {
  // Parsing comes first, so a malformed document fails without touching the bus.
  Result<detail::NotificationText> text =
      detail::parse_notification_document(notification.document);
  if (!text) return done(fail(text.error()));
  if (!call_)
    if (Status connected = connect(); !connected) return done(connected);
  with_body_markup([this, notification, text = std::move(*text),
                    done = std::move(done)](bool markup) {
    // The summary is plain text by the protocol; only the body may be markup.
    const std::string body = markup ? escape_xml_text(text.body) : text.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "");
    // Replaces-id 0 asks for a new notification and an expiry of -1 leaves the timeout to the
    // server.
    GVariant* arguments =
        g_variant_new("(susss@as@a{sv}i)", notification.sender_id.c_str(), 0u,
                      identity_.icon_name.c_str(), text.summary.c_str(), body.c_str(),
                      g_variant_builder_end(&actions), hints(notification), -1);
    call_("Notify", arguments, kNotifyTimeoutMs,
          [this, on_activated = notification.on_activated, launch = text.launch,
           done](ServerAnswer answer) {
            // A timeout gets its own message; any other failure, or a reply without a uint32 id,
            // carries the bus error or "no id".
            if (answer.timed_out) return done(fail("the notification service did not answer"));
            if (!answer.values || !g_variant_is_of_type(answer.values.get(), G_VARIANT_TYPE("(u)")))
              return done(fail("the notification service failed: " +
                               (answer.error.empty() ? std::string("no id") : answer.error)));
            guint32 id = 0;
            g_variant_get(answer.values.get(), "(u)", &id);
            if (on_activated) {
              // Keeps at most kMaxShown entries by dropping the one at begin() before adding
              // another.
              if (shown_.size() >= kMaxShown) shown_.erase(shown_.begin());
              // Only notifications with an activation handler are remembered; the rest need no
              // signal handling.
              shown_[id] = Shown{on_activated, launch, {}};
            }
            done(ok());
          });
  });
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
      // Closing forgets the entry whatever the reason code says.
      notifier->shown_.erase(id);
      return;
    }
    const gchar* action = nullptr;
    // ActionInvoked and ActivationToken share the (us) signature: an id and a string.
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto found = notifier->shown_.find(id);
    if (name == "ActivationToken") {
      // Comes just before ActionInvoked, for the window the activation shows.
      if (found != notifier->shown_.end()) found->second.activation_token = action;
      return;
    }
    // Unknown ids and any action other than the default are ignored, and the entry stays.
    if (found == notifier->shown_.end() || std::string_view(action) != kDefaultAction) return;
    Shown shown = std::move(found->second);
    notifier->shown_.erase(found);
    // The token is handed over first, before the activation handler starts.
    if (!shown.activation_token.empty() && notifier->on_activation_token_)
      notifier->on_activation_token_(shown.activation_token);
    // The handler may wait for the main thread, so it must never run on it.
    std::thread([shown = std::move(shown)] {
      guarded("notification activation", [&] { shown.on_activated(shown.launch); });
    }).detach();
  });
}

Status launch_notification_settings() {
  // The first program found on PATH wins; if it fails to spawn, the error is returned and later
  // candidates are not tried.
  for (const SettingsProgram& candidate : kSettingsPrograms) {
    GCharPtr path(g_find_program_in_path(candidate.program));
    if (!path) continue;
    std::vector<gchar*> argv{const_cast<gchar*>(path.get())};
    for (const char* argument : candidate.arguments)
      if (argument != nullptr) argv.push_back(const_cast<gchar*>(argument));
    // g_spawn_async needs the argument vector ended by a null pointer.
    argv.push_back(nullptr);
    GErrorPtr error;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       error.out()))
      return fail(error.message());
    return ok();
  }
  // Reached only when no candidate is installed on PATH.
  return fail("program not found");
}

}  // namespace qel::fw::gtk
