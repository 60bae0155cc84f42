/*
 * Checks parse_notification_document. Text id 1 becomes the summary, text id 2 the body, and the
 * toast's launch attribute the launch string, with entities unescaped. Anything XML forbids fails
 * with an error containing "not well-formed XML". toast wraps a title and body in the
 * whitespace-heavy layout of a generated document, so the parser must skip that whitespace.
 */
#include "notification_document.h"

#include <gtest/gtest.h>

namespace qel::fw::gtk {
namespace {

// Title and body are pasted in raw, so callers pass already escaped text, and ill-formed input
// stays ill-formed.
std::string toast(std::string_view title, std::string_view body) {
  return "<toast  >\n                <visual>\n                    <binding template=\"ToastGeneric\">\n"
         "                        \n                        <text id=\"1\">" +
         std::string(title) + "</text><text id=\"2\">" + std::string(body) +
         "</text>\n                        \n                    </binding>\n                </visual>\n"
         "                \n                \n            </toast>";
}

TEST(NotificationDocument, TextOneIsTheSummaryTextTwoTheBody) {
  Result<NotificationText> text = parse_notification_document(toast("새 메시지 &amp; 알림", "a\tb\nc"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->summary, "새 메시지 & 알림");
  EXPECT_EQ(text->body, "a\tb\nc");
  EXPECT_EQ(text->launch, "");
}

// Self-closing and empty text elements give empty strings. With id 1 present twice the summary
// stays empty, so the first one is used, not "second".
TEST(NotificationDocument, EmptyTextsAndTheLaunchArgument) {
  Result<NotificationText> text = parse_notification_document(
      "<toast launch=\"a=1&amp;b\"><visual><binding><text id=\"2\"/><text id=\"1\"></text>"
      "<text id=\"1\">second</text></binding></visual></toast>");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->summary, "");
  EXPECT_EQ(text->body, "");
  EXPECT_EQ(text->launch, "a=1&b");
}

// Raw control characters and the same as character references both fail. So do U+FFFE, trailing
// markup, unbalanced tags, undeclared entities such as &nbsp; and bytes that are not UTF-8. For a
// control character, the error names its code point.
TEST(NotificationDocument, WhatXmlForbidsFails) {
  const std::string bad[] = {
      toast("x\x01y", "b"),            // a control character, raw
      toast("x&#1;y", "b"),            // the same as a character reference
      toast("\xef\xbf\xbe", "b"),      // U+FFFE
      toast("t", "\x7f\xc2\x80ok") + "<",  // not well-formed
      toast("<b>", "b"),               // unbalanced markup
      toast("&nbsp;", "b"),            // an undeclared entity
      toast("\xff", "b"),              // not UTF-8
  };
  for (const std::string& document : bad) {
    Result<NotificationText> text = parse_notification_document(document);
    EXPECT_FALSE(text) << document;
    if (!text) {
      EXPECT_NE(text.error().find("not well-formed XML"), std::string::npos);
    }
  }
  Result<NotificationText> control = parse_notification_document(toast("x\x01y", "b"));
  ASSERT_FALSE(control);
  EXPECT_NE(control.error().find("U+0001"), std::string::npos) << control.error();
}

}  // namespace
}  // namespace qel::fw::gtk
