// The URL Pattern uses the rest of the system relies on, beyond the conformance data.
#include "qel/web/urlpattern.h"

#include <gtest/gtest.h>

namespace qel::web {
namespace {

// An origin pattern as the permission tables build it: the constructor string of an https
// origin, with any path, query and fragment.
UrlPattern origin_pattern(const std::string& origin) {
  auto init = parse_constructor_string(origin);
  EXPECT_TRUE(init.has_value()) << init.error();
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->port, "");
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = UrlPattern::create(*init);
  EXPECT_TRUE(pattern.has_value()) << pattern.error();
  return *pattern;
}

TEST(UrlPattern, OriginPatternAdmitsExactlyThatOrigin) {
  const UrlPattern pattern = origin_pattern("https://app.qel.example");
  struct Case {
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"https://app.qel.example", true},
      {"https://APP.qel.example:443/any/path?q=1#frag", true},
      {"https://app.qel.example/", true},
      {"https://app.qel.example:8443/", false},
      {"http://app.qel.example/", false},
      {"https://sub.app.qel.example/", false},
      {"https://app.qel.example.evil.example/", false},
      {"https://user@app.qel.example/", true},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(pattern.test(*url), c.admitted) << c.url;
    EXPECT_EQ(*pattern.test(std::string(c.url)), c.admitted) << c.url;
  }
  // Copies share the compiled pattern.
  const UrlPattern copy = pattern;
  EXPECT_TRUE(copy.test(*Url::parse("https://app.qel.example/x")));
}

TEST(UrlPattern, ExecReportsGroups) {
  auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/books/:id(\\d+)/*"});
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_TRUE(pattern->has_regexp_groups());
  auto result = pattern->exec(std::string("https://h.example/books/42/ch/1"));
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  const auto& groups = (*result)->pathname.groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, "id");
  EXPECT_EQ(groups[0].second, "42");
  EXPECT_EQ(groups[1].first, "0");
  EXPECT_EQ(groups[1].second, "ch/1");
  EXPECT_FALSE(*pattern->test(std::string("https://h.example/books/x/1")));
}

TEST(UrlPattern, RejectsBadPatternsWithAnError) {
  for (const char* bad :
       {"https://h.example/(", "https://h.example/:a/:a", "/relative", "https://h.example/([a)",
        "https://h.example/(\\m)", "https://h.example/([\\q{ab}])"}) {
    auto pattern = UrlPattern::create(std::string(bad));
    ASSERT_FALSE(pattern.has_value()) << bad;
    EXPECT_FALSE(pattern.error().empty());
  }
  // A base URL goes with a constructor string only.
  EXPECT_FALSE(UrlPattern::create(UrlPatternInit{}, "https://h.example/").has_value());
}

TEST(UrlPattern, UsesEcmaScriptRegexpSemantics) {
  struct Case {
    const char* pathname;
    const char* input;
    bool matches;
  };
  const Case cases[] = {
      {"/(\\d+)", "/\xD9\xA3", false},  // \d is ASCII only: no Arabic-Indic digit
      {"/(\\w+)", "/\xC3\xA9", false},  // nor \w a non-ASCII letter (the input is encoded)
      {"/([[a-z]--a])", "/b", true},   {"/([[a-z]--a])", "/a", false},
      {"/([\\d&&[0-1]])", "/1", true}, {"/([\\d&&[0-1]])", "/2", false},
      {"/(a\\u{2f}b)", "/a/b", true},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = c.pathname});
    ASSERT_TRUE(pattern.has_value()) << c.pathname << ": " << pattern.error();
    EXPECT_EQ(*pattern->test(UrlPatternInit{.pathname = c.input}), c.matches)
        << c.pathname << " ~ " << c.input;
  }
}

// Fixed text, "*" and empty components match without a regular expression: they must still
// match exactly what the regular expression would.
TEST(UrlPattern, PlainComponentsMatchAsTheirRegularExpressions) {
  struct Case {
    const char* pathname;
    bool ignore_case;
    const char* input;
    bool matches;
  };
  const Case cases[] = {
      {"/a.b\\+", false, "/a.b+", true},
      {"/a.b\\+", false, "/axbb", false},
      {"/a.b\\+", false, "/a.b+/", false},
      {"{/a}{/b}", false, "/a/b", true},
      {"/a", false, "/A", false},
      {"/a", true, "/A", true},
      {"/\xC3\xA9", false, "/%C3%A9", true},
      {"*", false, "", true},
      {"", false, "", true},
      {"", false, "/", false},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = c.pathname}, std::nullopt,
                                      UrlPatternOptions{.ignore_case = c.ignore_case});
    ASSERT_TRUE(pattern.has_value()) << c.pathname << ": " << pattern.error();
    EXPECT_EQ(*pattern->test(UrlPatternInit{.pathname = c.input}), c.matches)
        << c.pathname << " ~ " << c.input;
  }
}

// A pattern that backtracks exponentially is cut off and counts as no match instead of stalling
// the caller (here 2^40 paths).
TEST(UrlPattern, AbandonsRunawayMatchAsNoMatch) {
  auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/((?:a+)*b)"});
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_FALSE(*pattern->test(UrlPatternInit{.pathname = "/" + std::string(40, 'a')}));
  EXPECT_TRUE(*pattern->test(UrlPatternInit{.pathname = "/aab"}));
}

}  // namespace
}  // namespace qel::web
