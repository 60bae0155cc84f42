#include "qel/fw/notification.h"

#include "app_core.h"

namespace qel::fw {

Status show_notification(const AppHandle& app, Notification notification) {
  detail::AppCore& core = app.core();
  return core.query_status([&core, notification = std::move(notification)] {
    return core.runtime().show_notification(notification);
  });
}

Status open_notification_settings(const AppHandle& app) {
  detail::AppCore& core = app.core();
  return core.query_status([&core] { return core.runtime().open_notification_settings(); });
}

}  // namespace qel::fw
