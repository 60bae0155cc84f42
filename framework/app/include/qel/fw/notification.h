// Desktop notifications and the system's notification settings.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/app.h"

namespace qel::fw {

struct Notification {
  std::string sender_id;
  // The notification document (toast XML: <toast><visual><binding
  // template="..."><text id="1">…</text><text id="2">…</text>…). A runtime
  // reads it as XML; a document that is not well-formed XML 1.0 fails.
  std::string document;
  // Called when the user activates the notification, on a thread that is not
  // the main thread, with the notification's launch arguments.
  std::function<void(std::string_view arguments)> on_activated;
};

// Shows the notification; `done` runs on the main thread once the desktop
// has answered, with the runtime's description of a failure.
void show_notification(const AppHandle& app, Notification notification,
                       std::function<void(Status)> done);

// Opens the desktop's notification settings; "program not found" when no
// settings program exists.
Status open_notification_settings(const AppHandle& app);

}  // namespace qel::fw
