#include "notifications.h"

#include <gtest/gtest.h>

namespace qel::fw::gtk {
namespace {

// What a markup server gets so that it shows the page's text as written.
TEST(BodyMarkup, OnlyWhatMarkupReadsIsEscaped) {
  EXPECT_EQ(
      escape_body_markup(R"(AT&T <b>bold</b> <a href="https://x.example/?a=1&b='2'">link</a>)"),
      R"(AT&amp;T &lt;b&gt;bold&lt;/b&gt; &lt;a href="https://x.example/?a=1&amp;b='2'"&gt;link&lt;/a&gt;)");
  EXPECT_EQ(escape_body_markup("&amp; stays text"), "&amp;amp; stays text");
  const std::string plain = "새 메시지\t\"quoted\" it's\n";
  EXPECT_EQ(escape_body_markup(plain), plain);
}

}  // namespace
}  // namespace qel::fw::gtk
