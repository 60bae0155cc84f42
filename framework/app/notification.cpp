/*
 * Hands notifications and the notification-settings page to the runtime through the app core, so
 * the runtime is called on the event loop.
 */
#include "qel/fw/notification.h"

#include <memory>

#include "app_core.h"

namespace qel::fw {

void show_notification(const AppHandle& app, Notification notification,
                       std::function<void(Status)> done) {
  detail::AppCore& core = app.core();
  // The callback is shared so the posted task can take it and the failure path below can still
  // reach it. If the loop no longer accepts tasks, a non-empty done is called here with a failure.
  auto shared_done = std::make_shared<std::function<void(Status)>>(std::move(done));
  const bool handed =
      core.post_or_run([&core, notification = std::move(notification), shared_done] {
        core.runtime().show_notification(notification, std::move(*shared_done));
      });
  if (!handed && *shared_done) (*shared_done)(fail("the event loop has ended"));
}

Status open_notification_settings(const AppHandle& app) {
  detail::AppCore& core = app.core();
  return core.query_status([&core] { return core.runtime().open_notification_settings(); });
}

}  // namespace qel::fw
