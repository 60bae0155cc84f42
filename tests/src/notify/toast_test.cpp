/*
 * Checks the toast helpers one at a time: the href check, cutting text by code points, escaping
 * text for XML, rendering the toast XML document, and wording a notification error for a platform.
 * Each test feeds fixed inputs straight to one helper and compares the output with a literal. The
 * cases double as the rules those helpers keep.
 */
#include "notify/toast.h"

#include <gtest/gtest.h>

#include <string>

#include "qel/base/text.h"

namespace qel {
namespace {

// Builds `times` copies of `piece`, so lengths right at a limit are plain to read, for example 511
// or 512 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

struct HrefCase {
  std::string href;
  bool passes;
};

// The cases show the rules. The href must start with one '/', but not "//". It may hold at most
// 511 bytes, so 170 three-byte characters plus the slash pass and 171 (514 bytes) fail. It may not
// contain a backslash or "://" anywhere, even in the query or fragment. It may not contain a C0
// control, DEL or a C1 code point.
TEST(ValidateHref, AcceptsOnlyInAppPaths) {
  const std::string k3 = "\xea\xb0\x80";  // U+AC00, three bytes
  const HrefCase cases[] = {
      {"/", true},
      {"/inbox?tab=1#top", true},
      {"/a//b", true},
      {"/a b", true},
      {"/%09", true},       // nothing is decoded
      {"/\xc2\xa0", true},  // U+00A0 follows the C1 range
      {"/" + repeat("a", 511), true},
      {"/" + repeat(k3, 170), true},  // 511 bytes
      {"", false},
      {"inbox", false},
      {"//x", false},
      {"/" + repeat("a", 512), false},
      {"/" + repeat(k3, 171), false},  // 514 bytes
      {"/a\\b", false},
      {"\\", false},
      {"/go?to=https://x.example", false},
      {"/a#://", false},
      {"/a\tb", false},
      {"/a\nb", false},
      {"/a\rb", false},
      {std::string("/a\0b", 4), false},
      {"/a\x7f", false},
      {"/a\xc2\x85", false},  // U+0085
      {"/a\xc2\x9f", false},
  };
  for (const HrefCase& c : cases) {
    std::optional<std::string> result = validate_href(c.href);
    // The byte count is printed because the length cases hinge on bytes, not characters.
    EXPECT_EQ(result.has_value(), c.passes)
        << "href: " << c.href << " (" << c.href.size() << " bytes)";
    if (result) {
      // An accepted href comes back byte for byte as given, with nothing normalized or decoded.
      EXPECT_EQ(*result, c.href);
    }
  }
}

// The limit counts code points, and input at or under the limit comes back whole.
TEST(ToastText, CutsByCodePoints) {
  EXPECT_EQ(first_chars(repeat("t", 121), 120), repeat("t", 120));
  EXPECT_EQ(first_chars(repeat("t", 120), 120), repeat("t", 120));
  EXPECT_EQ(first_chars("", 120), "");
  // Three-byte characters count once each.
  EXPECT_EQ(first_chars(repeat("\xea\xb0\x80", 201), 200), repeat("\xea\xb0\x80", 200));
  // A character written as two code points may be cut between them.
  EXPECT_EQ(first_chars(repeat("e", 119) + "e\xcc\x81", 120), repeat("e", 120));
}

// Only &, <, >, " and ' change; tabs, line breaks, other control bytes and non-ASCII text pass
// through as they are.
TEST(ToastText, EscapesExactlyFiveCharacters) {
  EXPECT_EQ(escape_xml_text("<a href=\"x\">Tom & Jerry's</a>", XmlQuotes::Escaped),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
  const std::string untouched = "tab\tlf\ncr\r\x01 \xea\xb0\x80";
  EXPECT_EQ(escape_xml_text(untouched, XmlQuotes::Escaped), untouched);
}

// The comparison is byte for byte, so any change to the template's indentation or blank lines
// fails it. An empty body still gets its own text element, and a tab in the title is kept but
// escaped only where XML needs it.
TEST(ToastXml, IsTheElevenLineDocument) {
  ToastContent content;
  content.title = "Tom & Jerry\t<3";
  content.body = "";
  const std::string expected =
      "<toast  >\n"
      "                <visual>\n"
      "                    <binding template=\"ToastGeneric\">\n"
      "                        \n"
      "                        <text id=\"1\">Tom &amp; Jerry\t&lt;3</text><text id=\"2\"></text>\n"
      "                        \n"
      "                    </binding>\n"
      "                </visual>\n"
      "                \n"
      "                \n"
      "            </toast>";
  EXPECT_EQ(render_toast_xml(content, kToastBindingTemplate), expected);
  // The template name passed in is written into the binding attribute as given.
  EXPECT_NE(render_toast_xml(content, "ToastText04").find("<binding template=\"ToastText04\">"),
            std::string::npos);
}

// Only the platform string "windows" gets the Windows wording; any other platform gets the generic
// prefix, with the message appended unchanged.
TEST(ToastError, KeepsTheWindowsWordingOnlyOnWindows) {
  EXPECT_EQ(notification_error_text("windows", "Element not found. (0x80070490)"),
            "Windows API error: Element not found. (0x80070490)");
  EXPECT_EQ(notification_error_text("linux", "invalid XML"), "notification error: invalid XML");
}

}  // namespace
}  // namespace qel
