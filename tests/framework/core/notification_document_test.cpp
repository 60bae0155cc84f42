/*
 * These tests check parse_notification_document. It reads a toast XML document and returns the
 * text of the elements with id 1 and 2 as summary and body, plus the decoded launch attribute, or
 * empty when there is none. Every rejection must carry the kNotWellFormedXml prefix followed by
 * one exact reason, naming the offending character as U+XXXX or the construct that broke the rule.
 * The last test shows what is accepted: a declaration, comments, processing instructions, CDATA,
 * nested markup and non-ASCII element names.
 */
#include "notification_document.h"

#include <gtest/gtest.h>

namespace qel::fw::detail {
namespace {

// Title and body are pasted in without escaping, so callers pass entity references, markup or raw
// bytes on purpose. The whitespace between elements is part of the document.
std::string toast(std::string_view title, std::string_view body) {
  return "<toast  >\n                <visual>\n                    <binding "
         "template=\"ToastGeneric\">\n"
         "                        \n                        <text id=\"1\">" +
         std::string(title) + "</text><text id=\"2\">" + std::string(body) +
         "</text>\n                        \n                    </binding>\n                "
         "</visual>\n"
         "                \n                \n            </toast>";
}

TEST(NotificationDocument, TextOneIsTheSummaryTextTwoTheBody) {
  // "&amp;" is decoded to "&", and the tab and newline in the body come back unchanged.
  Result<NotificationText> text =
      parse_notification_document(toast("새 메시지 &amp; 알림", "a\tb\nc"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->summary, "새 메시지 & 알림");
  EXPECT_EQ(text->body, "a\tb\nc");
  EXPECT_EQ(text->launch, "");
}

TEST(NotificationDocument, EmptyTextsAndTheLaunchArgument) {
  // The self-closing id 2 element gives an empty body. The first id 1 element is empty, and the
  // later id 1 holding "second" leaves the summary empty, so the first element with each id is the
  // one read.
  Result<NotificationText> text = parse_notification_document(
      "<toast launch=\"a=1&amp;b\"><visual><binding><text id=\"2\"/><text id=\"1\"></text>"
      "<text id=\"1\">second</text></binding></visual></toast>");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->summary, "");
  EXPECT_EQ(text->body, "");
  EXPECT_EQ(text->launch, "a=1&b");
}

TEST(NotificationDocument, WhatXmlForbidsFails) {
  const std::string bad[] = {
      toast("x\x01y", "b"),                // a control character, raw
      toast("x&#1;y", "b"),                // the same as a character reference
      toast("\xef\xbf\xbe", "b"),          // U+FFFE
      toast("t", "\x7f\xc2\x80ok") + "<",  // not well-formed
      toast("<b>", "b"),                   // unbalanced markup
      toast("&nbsp;", "b"),                // an undeclared entity
      toast("\xff", "b"),                  // not UTF-8
  };
  for (const std::string& document : bad) {
    Result<NotificationText> text = parse_notification_document(document);
    EXPECT_FALSE(text) << document;
    // The guard keeps error() from being read when a document unexpectedly parsed.
    if (!text) {
      EXPECT_NE(text.error().find("not well-formed XML"), std::string::npos);
    }
  }
  Result<NotificationText> control = parse_notification_document(toast("x\x01y", "b"));
  ASSERT_FALSE(control);
  EXPECT_NE(control.error().find("U+0001"), std::string::npos) << control.error();
}

TEST(NotificationDocument, SaysWhichCharacterOrWhatIsWrong) {
  // A forbidden character gives the same message whether raw or written as a reference. A
  // surrogate or overlong form in raw bytes is reported instead as invalid UTF-8 at byte 3: "<t>"
  // takes offsets 0 to 2, so the bad sequence starts at 3. An uppercase "&#X" and a value above
  // U+10FFFF are bad references.
  const std::pair<std::string, std::string> cases[] = {
      {toast(std::string("a\0b", 3), "b"), "character U+0000 is not allowed in XML"},
      {toast("a", "&#0;"), "character U+0000 is not allowed in XML"},
      {toast("x&#1;y", "b"), "character U+0001 is not allowed in XML"},
      {toast("&#xFFFE;", "b"), "character U+FFFE is not allowed in XML"},
      {toast("\xef\xbf\xbe", "b"), "character U+FFFE is not allowed in XML"},
      {toast("&#xD800;", "b"), "character U+D800 is not allowed in XML"},
      {"<t>\xed\xa0\x80</t>", "invalid UTF-8 at byte 3"},  // an encoded surrogate
      {"<t>\xc0\xaf</t>", "invalid UTF-8 at byte 3"},      // an overlong "/"
      {toast("&#x110000;", "b"), "bad character reference"},
      {toast("&#X41;", "b"), "bad character reference"},
      {toast("&nbsp;", "b"), "undeclared entity &nbsp;"},
      {"<!DOCTYPE toast><toast/>", "document type declarations are not accepted"},
      {"<toast><!-- a -- b --></toast>", "\"--\" inside a comment"},
      {"<toast/>x", "content outside the root element"},
      {"<toast><text>]]></text></toast>", "\"]]>\" in text"},
      {"<toast a=\"<\"/>", "\"<\" in an attribute value"},
      {"<toast><text></toast>", "mismatched end tag </toast>"},
      {"<toast><text>", "unclosed element <text>"},
      {"<toast/><?xml version=\"1.0\"?>", "misplaced XML declaration"},
  };
  for (const auto& [document, reason] : cases) {
    Result<NotificationText> text = parse_notification_document(document);
    // ASSERT_FALSE leaves the loop before error() is read on a document that parsed.
    ASSERT_FALSE(text) << document;
    EXPECT_EQ(text.error(), std::string(kNotWellFormedXml) + reason) << document;
  }
}

TEST(NotificationDocument, ReadsWhatXmlAllows) {
  Result<NotificationText> text = parse_notification_document(
      "<?xml version=\"1.0\"?>\n<!-- c --><toast launch='a\tb&#x9;c'><?pi x?><visual>"
      "<binding><text id=\"1\">&#x1F6B2;&#65;<![CDATA[<raw>&amp;]]><b>bold</b></text>"
      "<\xc3\xa9l\xc3\xa9ment/><text id=\"2\">\xef\xbf\xbd\xf0\x9f\x9a\xb2</text>"
      "</binding></visual></toast >\n");
  ASSERT_TRUE(text) << text.error();
  // The summary joins all text under the element. That is U+1F6B2 from &#x1F6B2;, "A" from &#65;,
  // the CDATA kept literally with "&amp;" undecoded, and "bold" from the nested <b>.
  EXPECT_EQ(text->summary,
            "\xf0\x9f\x9a\xb2"
            "A<raw>&amp;bold");
  // U+FFFD is accepted even though U+FFFE is refused above.
  EXPECT_EQ(text->body, "\xef\xbf\xbd\xf0\x9f\x9a\xb2");
  // Attribute values are normalised as XML requires: the literal tab becomes a space, while the
  // &#x9; reference stays a tab.
  EXPECT_EQ(text->launch, "a b\tc");
}

}  // namespace
}  // namespace qel::fw::detail
