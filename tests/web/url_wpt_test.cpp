// The URL Standard's conformance data (urltestdata.json, toascii.json) as table tests.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "qel/web/url.h"
#include "wpt_json.h"

namespace qel::web {
namespace {

using nlohmann::json;

// index is the entry's position in the whole file, counting the comment strings, so it keeps
// naming the same entry when comments move.
struct WptCase {
  size_t index;
  json entry;
};

// Keeps gtest from dumping the case's bytes.
void PrintTo(const WptCase& c, std::ostream* os) {
  *os << c.entry.value("input", "");
}

// The file is read while the test suites are being instantiated, so a missing file fails before
// any case runs.
std::vector<WptCase> load_cases(const std::string& file) {
  std::vector<WptCase> cases;
  const json all = testing::load_wpt_json(file);
  for (size_t i = 0; i < all.size(); ++i) {
    // Plain strings are comments between the cases.
    if (all[i].is_object()) cases.push_back({i, all[i]});
  }
  return cases;
}

// Test names come from the file position, since the inputs themselves may hold bytes that gtest
// names do not allow.
std::string case_name(const ::testing::TestParamInfo<WptCase>& info) {
  return "entry" + std::to_string(info.param.index);
}

class UrlTestData : public ::testing::TestWithParam<WptCase> {};

// The URL constructor's steps: parse the base (if any), then the input against it.
TEST_P(UrlTestData, MatchesExpectedComponents) {
  const json& entry = GetParam().entry;
  const std::string input = entry.at("input").get<std::string>();
  SCOPED_TRACE("input: " + input);
  std::optional<Url> url;
  // A null base means the input is parsed on its own; a base that fails to parse makes the whole
  // parse fail.
  if (entry.at("base").is_null()) {
    url = Url::parse(input);
  } else {
    url = Url::parse(input, entry.at("base").get<std::string>());
  }
  if (entry.value("failure", false)) {
    // The streamed message is built only when the expectation fails, that is when url holds a
    // value.
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), entry.at("href").get<std::string>());
  EXPECT_EQ(url->protocol(), entry.at("protocol").get<std::string>());
  EXPECT_EQ(url->username(), entry.at("username").get<std::string>());
  EXPECT_EQ(url->password(), entry.at("password").get<std::string>());
  EXPECT_EQ(url->host(), entry.at("host").get<std::string>());
  EXPECT_EQ(url->hostname(), entry.at("hostname").get<std::string>());
  EXPECT_EQ(url->port(), entry.at("port").get<std::string>());
  EXPECT_EQ(url->pathname(), entry.at("pathname").get<std::string>());
  EXPECT_EQ(url->search(), entry.at("search").get<std::string>());
  EXPECT_EQ(url->hash(), entry.at("hash").get<std::string>());
  // Not every entry gives an origin, so the check runs only where the data has one.
  if (entry.contains("origin")) {
    EXPECT_EQ(url->origin().ascii_serialization(), entry.at("origin").get<std::string>());
  }
  // The serialization is a fixed point of the parser.
  auto reparsed = Url::parse(url->href());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(reparsed->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, ::testing::ValuesIn(load_cases("urltestdata.json")),
                         case_name);

class ToAsciiData : public ::testing::TestWithParam<WptCase> {};

// Inputs whose expected result ICU 72 cannot give, with the reason.
const std::map<std::string, std::string>& known_to_ascii_failures() {
  // The list is keyed by the exact input text, and any entry listed here is skipped rather than
  // failed.
  static const std::map<std::string, std::string> failures = {
      {"1.\u064A",
       "ICU 72 (UTS #46 for Unicode 15) applies the Bidi rule's first-character condition to the "
       "all-digit label \"1\" of this Bidi domain name and fails it; the data follows the later "
       "UTS #46 under which the domain passes"},
  };
  return failures;
}

// toascii.json: the host of "https://" + input + "/x", or failure when output is null.
TEST_P(ToAsciiData, HostIsDomainToAscii) {
  const json& entry = GetParam().entry;
  const std::string input = entry.at("input").get<std::string>();
  SCOPED_TRACE("input: " + input);
  if (auto known = known_to_ascii_failures().find(input); known != known_to_ascii_failures().end())
    GTEST_SKIP() << "known failure: " << known->second;
  // The domain-to-ASCII result is read through a full URL parse, so the host parser's own checks
  // apply as well.
  const auto url = Url::parse("https://" + input + "/x");
  // A null output means the host must make the whole URL fail to parse.
  if (entry.at("output").is_null()) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  const std::string output = entry.at("output").get<std::string>();
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host(), output);
  EXPECT_EQ(url->hostname(), output);
  // The path checks make sure that no part of the input spilled past the host.
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + output + "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, ::testing::ValuesIn(load_cases("toascii.json")),
                         case_name);

}  // namespace
}  // namespace qel::web
