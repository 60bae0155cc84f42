// Reading the notification document (the toast XML a notification carries)
// into what a desktop notification shows. Every runtime reads it here, so a
// document one runtime refuses is refused by all of them.
#pragma once

#include <string>
#include <string_view>

#include "qel/base/expected.h"

namespace qel::fw::detail {

struct NotificationText {
  std::string summary;  // <text id="1">
  std::string body;     // <text id="2">
  std::string launch;   // the launch attribute of <toast>: the default action's arguments
};

inline constexpr std::string_view kNotWellFormedXml =
    "the notification document is not well-formed XML: ";

// Fails, with kNotWellFormedXml and the reason, on a document that is not
// well-formed XML 1.0: invalid UTF-8, a character XML does not allow (raw or
// as a character reference), broken markup, an entity XML does not predefine,
// a document type declaration.
Result<NotificationText> parse_notification_document(std::string_view document);

}  // namespace qel::fw::detail
