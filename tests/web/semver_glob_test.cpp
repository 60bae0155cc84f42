/*
 * Checks SemVer parsing, its round trip back to text and its ordering by precedence. Then checks
 * Glob pattern matching, with a table of valid versions, invalid versions, a precedence chain and
 * pattern cases.
 */
#include <gtest/gtest.h>

#include "qel/web/glob.h"
#include "qel/web/semver.h"

namespace qel::web {
namespace {

// Text is kept exactly, including build metadata with leading zeros ("007"). A major equal to the
// largest unsigned 64-bit value still parses.
TEST(SemVer, RoundTripsValidVersions) {
  for (const char* text : {"0.4.1", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92+build.007",
                           "18446744073709551615.0.0"}) {
    auto version = SemVer::parse(text);
    ASSERT_TRUE(version.has_value()) << text;
    EXPECT_EQ(version->to_string(), text);
  }
  auto version = SemVer::parse("0.4.1");
  EXPECT_EQ(version->major, 0u);
  EXPECT_EQ(version->minor, 4u);
  EXPECT_EQ(version->patch, 1u);
}

// The parser refuses too few or too many parts and a "v" prefix. It refuses leading zeros in a
// numeric part or a numeric pre-release identifier, and an empty pre-release, build or identifier.
// It also refuses an underscore, surrounding space, and a major one past the unsigned 64-bit
// maximum.
TEST(SemVer, RejectsInvalidVersions) {
  for (const char* text : {"", "0.4", "0.4.1.2", "v0.4.1", "01.4.1", "0.4.1-", "0.4.1-01", "0.4.1+",
                           "0.4.1-a..b", "0.4.1-a_b", " 0.4.1", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text).has_value()) << text;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // The standard's own example chain, each lower than the next.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "2.0.0",         "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    // Only neighbours are compared; the chain relies on the order being transitive.
    EXPECT_LT(*SemVer::parse(chain[i]), *SemVer::parse(chain[i + 1]))
        << chain[i] << " < " << chain[i + 1];
  }
  // Build metadata is ignored for equality as well as for order.
  EXPECT_EQ(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b"));
}

// "*" crosses '/', matching is case-sensitive and covers the whole text, "?" takes one character,
// "[!...]" negates a set, and a leading dot needs no special pattern.
TEST(Glob, MatchesCaseSensitivelyWithStarAcrossSlashes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"*", "", true},
      {"win-*", "win-a/b", true},
      {"https://*", "https://x/y", true},
      {"https://*", "http://x", false},
      {"w?n", "win", true},
      {"[ab]x", "bx", true},
      {"[!ab]x", "ax", false},
      {".*", ".hidden", true},
  };
  for (const auto& c : cases) {
    auto glob = Glob::create(c.pattern);
    ASSERT_TRUE(glob.has_value()) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  // A pattern containing a NUL byte is refused at creation.
  EXPECT_FALSE(Glob::create(std::string_view("a\0b", 3)).has_value());
}

}  // namespace
}  // namespace qel::web
