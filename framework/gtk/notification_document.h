// Reading the notification document (the toast XML the system hands over) into
// what a freedesktop notification carries.
#pragma once

#include <string>
#include <string_view>

#include "qel/base/expected.h"

namespace qel::fw::gtk {

struct NotificationText {
  std::string summary;  // <text id="1">
  std::string body;     // <text id="2">
  std::string launch;   // the launch attribute of <toast>: the default action's arguments
};

// Fails, with the reason, on a document that is not well-formed XML 1.0 (a
// character XML does not allow counts, raw or as a character reference).
Result<NotificationText> parse_notification_document(std::string_view document);

}  // namespace qel::fw::gtk
