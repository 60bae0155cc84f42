// The URL Pattern Standard's conformance data (urlpatterntestdata.json) as table tests, read the
// way the data's own JavaScript harness reads it.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "qel/web/urlpattern.h"
#include "wpt_json.h"

namespace qel::web {
namespace {

using nlohmann::json;

// The eight component names, used both as JSON keys in the data and as the strings that
// pattern_component, result_component and init_component dispatch on; every per-component loop
// below walks them in this order.
constexpr std::array<const char*, 8> kComponents = {"protocol", "username", "password", "hostname",
                                                    "port",     "pathname", "search",   "hash"};

// index is the entry's position in the data array and only feeds the test name; entry is the raw
// JSON object read by the test.
struct WptCase {
  size_t index;
  json entry;
};

// GoogleTest prints a parameter with this overload; an entry without "inputs" prints an empty
// array, while one without "pattern" throws from at().
void PrintTo(const WptCase& c, std::ostream* os) {
  *os << c.entry.at("pattern").dump() << " " << c.entry.value("inputs", json::array()).dump();
}

std::vector<WptCase> load_cases() {
  std::vector<WptCase> cases;
  // The data's top level is walked as an array, and each element becomes one parameter, numbered
  // from 0.
  const json all = testing::load_wpt_json("urlpatterntestdata.json");
  for (size_t i = 0; i < all.size(); ++i) cases.push_back({i, all[i]});
  return cases;
}

// Names come from the array position, e.g. index 12 gives "entry12", so they stay unique and
// contain only characters GoogleTest accepts.
std::string case_name(const ::testing::TestParamInfo<WptCase>& info) {
  return "entry" + std::to_string(info.param.index);
}

// A JavaScript dictionary argument as a URLPatternInit.
UrlPatternInit to_init(const json& object) {
  UrlPatternInit init;
  // Only keys present in the dictionary are copied, so an absent key stays nullopt while "" stays
  // an empty string; the two are compared differently later on.
  auto read = [&](const char* key, std::optional<std::string>& field) {
    if (object.contains(key)) field = object.at(key).get<std::string>();
  };
  read("protocol", init.protocol);
  read("username", init.username);
  read("password", init.password);
  read("hostname", init.hostname);
  read("port", init.port);
  read("pathname", init.pathname);
  read("search", init.search);
  read("hash", init.hash);
  // The data's "baseURL" key fills base_url; it is not among kComponents.
  read("baseURL", init.base_url);
  return init;
}

UrlPatternInput to_input(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return to_init(value);
}

// new URLPattern(...pattern): the two constructor overloads, as WebIDL resolves them.
Result<UrlPattern> construct(const json& pattern) {
  // An empty argument list is the same as passing an empty dictionary.
  if (pattern.empty()) return UrlPattern::create(UrlPatternInit{});
  const UrlPatternInput input = to_input(pattern[0]);
  std::optional<std::string> base_url;
  UrlPatternOptions options;
  if (pattern.size() >= 2) {
    if (pattern[1].is_string()) {
      base_url = pattern[1].get<std::string>();
      if (pattern.size() >= 3) {
        if (!pattern[2].is_object()) return fail("options is not a dictionary");
        options.ignore_case = pattern[2].value("ignoreCase", false);
      }
    } else if (pattern.size() >= 3) {
      // (input, baseURL, options): a dictionary as baseURL is stringified and the string as
      // options is no dictionary.
      return fail("options is not a dictionary");
    } else {
      // With two arguments and a non-string second one, the second is the options dictionary, e.g.
      // {"ignoreCase": true}; a missing key means false.
      options.ignore_case = pattern[1].value("ignoreCase", false);
    }
  }
  // base_url is set only by a string second argument; create() decides whether the input and base
  // combine.
  return UrlPattern::create(input, base_url, options);
}

// What the harness expects a compiled component's pattern string to be when the data leaves it
// out.
std::string default_expected_component(const json& entry, const std::string& component) {
  static const std::map<std::string, std::vector<std::string>> kEarlierComponents = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  const json& pattern = entry.at("pattern");
  std::optional<Url> base_url;
  // The base is taken from the dictionary's baseURL or from a string second constructor argument,
  // the same two places construct() reads.
  if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL"))
    base_url = Url::parse(pattern[0].at("baseURL").get<std::string>());
  else if (pattern.size() > 1 && pattern[1].is_string())
    base_url = Url::parse(pattern[1].get<std::string>());

  // A listed component expects the empty pattern ahead of every other rule.
  if (entry.contains("exactly_empty_components")) {
    for (const auto& empty : entry.at("exactly_empty_components")) {
      if (empty == component) return "";
    }
  }
  if (!pattern.empty() && pattern[0].is_object()) {
    const json& init = pattern[0];
    // A component given as "" does not count as given, so it falls through to the predecessor
    // check and then to the base URL.
    if (init.contains(component) && !init.at(component).get<std::string>().empty())
      return init.at(component).get<std::string>();
    for (const auto& earlier : kEarlierComponents.at(component)) {
      if (init.contains(earlier)) return "*";
    }
  }
  // username and password never take a value from the base URL.
  if (base_url && component != "username" && component != "password") {
    if (component == "protocol") return base_url->scheme();
    if (component == "hostname") return base_url->hostname();
    if (component == "port") return base_url->port();
    if (component == "pathname") return base_url->pathname();
    if (component == "search")
      return base_url->search().empty() ? "" : base_url->search().substr(1);
    if (component == "hash") return base_url->hash().empty() ? "" : base_url->hash().substr(1);
  }
  // With no dictionary value, no earlier component and no base URL, the component is the full
  // wildcard.
  return "*";
}

// Any name the branches do not match reads the hash, as do the two helpers below.
const std::string& pattern_component(const UrlPattern& pattern, const std::string& component) {
  if (component == "protocol") return pattern.protocol();
  if (component == "username") return pattern.username();
  if (component == "password") return pattern.password();
  if (component == "hostname") return pattern.hostname();
  if (component == "port") return pattern.port();
  if (component == "pathname") return pattern.pathname();
  if (component == "search") return pattern.search();
  return pattern.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& result,
                                                  const std::string& component) {
  if (component == "protocol") return result.protocol;
  if (component == "username") return result.username;
  if (component == "password") return result.password;
  if (component == "hostname") return result.hostname;
  if (component == "port") return result.port;
  if (component == "pathname") return result.pathname;
  if (component == "search") return result.search;
  return result.hash;
}

const std::optional<std::string>& init_component(const UrlPatternInit& init,
                                                 const std::string& component) {
  if (component == "protocol") return init.protocol;
  if (component == "username") return init.username;
  if (component == "password") return init.password;
  if (component == "hostname") return init.hostname;
  if (component == "port") return init.port;
  if (component == "pathname") return init.pathname;
  if (component == "search") return init.search;
  return init.hash;
}

// The exec() result in JSON form, for the comparison and its failure message.
json groups_to_json(const UrlPatternComponentResult& result) {
  json groups = json::object();
  // An optional group that did not participate (nullopt) becomes JSON null, as the data writes it,
  // so the object compares directly with the expected "groups".
  for (const auto& [name, value] : result.groups)
    groups[name] = value ? json(*value) : json(nullptr);
  return groups;
}

class UrlPatternTestData : public ::testing::TestWithParam<WptCase> {};

TEST_P(UrlPatternTestData, MatchesExpectations) {
  const json& entry = GetParam().entry;
  auto pattern = construct(entry.at("pattern"));
  // A missing expected_obj reads as null and does not match "error".
  if (entry.value("expected_obj", json()) == "error") {
    EXPECT_FALSE(pattern.has_value()) << "the constructor should throw a TypeError";
    return;
  }
  ASSERT_TRUE(pattern.has_value()) << pattern.error();

  // The compiled pattern string of each component.
  const json expected_obj = entry.value("expected_obj", json::object());
  // Each compiled component string is either listed in expected_obj or derived the way the harness
  // derives it.
  for (const std::string component : kComponents) {
    const std::string expected = expected_obj.contains(component)
                                     ? expected_obj.at(component).get<std::string>()
                                     : default_expected_component(entry, component);
    EXPECT_EQ(pattern_component(*pattern, component), expected) << "component " << component;
  }

  // test(...inputs) and exec(...inputs).
  const json inputs = entry.value("inputs", json::array());
  // An entry without inputs is run as one empty dictionary.
  const UrlPatternInput input =
      inputs.empty() ? UrlPatternInput(UrlPatternInit{}) : to_input(inputs[0]);
  std::optional<std::string> base_url;
  // A second input is read as the base URL string; get() throws if it is not a string.
  if (inputs.size() > 1) base_url = inputs[1].get<std::string>();
  const json expected_match = entry.value("expected_match", json());
  const auto tested = pattern->test(input, base_url);
  const auto executed = pattern->exec(input, base_url);
  // Both calls run first, so an expected error is checked on both.
  if (expected_match == "error") {
    EXPECT_FALSE(tested.has_value()) << "test() should throw a TypeError";
    EXPECT_FALSE(executed.has_value()) << "exec() should throw a TypeError";
    return;
  }
  ASSERT_TRUE(tested.has_value()) << tested.error();
  ASSERT_TRUE(executed.has_value()) << executed.error();
  // test() must be true exactly when expected_match is an object; null or an absent value expects
  // false.
  EXPECT_EQ(*tested, expected_match.is_object());
  if (!expected_match.is_object()) {
    EXPECT_FALSE(executed->has_value()) << "exec() should return null";
    return;
  }
  ASSERT_TRUE(executed->has_value()) << "exec() returned null";
  const UrlPatternResult& result = **executed;

  // result.inputs: the arguments, or the data's own list.
  const json expected_inputs = expected_match.contains("inputs")
                                   ? expected_match.at("inputs")
                                   : (inputs.empty() ? json::array({json::object()}) : inputs);
  // The sizes must agree before expected_inputs is indexed in the loop below.
  ASSERT_EQ(result.inputs.size(), expected_inputs.size());
  for (size_t i = 0; i < result.inputs.size(); ++i) {
    if (const auto* text = std::get_if<std::string>(&result.inputs[i])) {
      EXPECT_EQ(*text, expected_inputs[i].get<std::string>());
      continue;
    }
    const auto& init = std::get<UrlPatternInit>(result.inputs[i]);
    for (const std::string component : kComponents) {
      const auto& value = init_component(init, component);
      // A component missing from the expected dictionary must be nullopt in the result, so an
      // echoed "" would not pass.
      if (expected_inputs[i].contains(component)) {
        EXPECT_EQ(value, expected_inputs[i].at(component).get<std::string>());
      } else {
        EXPECT_FALSE(value.has_value()) << "inputs[" << i << "]." << component;
      }
    }
  }

  // Each component's {input, groups}; a component the data leaves out matched the empty string
  // with the default wildcard (or, when listed as exactly empty, the empty pattern).
  for (const std::string component : kComponents) {
    json expected_component;
    if (expected_match.contains(component)) {
      expected_component = expected_match.at(component);
    } else {
      // An omitted component was matched against "" by the default "*" pattern, whose single group
      // "0" captures ""; an exactly empty pattern has no groups.
      expected_component = {{"input", ""}, {"groups", json::object()}};
      bool exactly_empty = false;
      if (entry.contains("exactly_empty_components")) {
        for (const auto& empty : entry.at("exactly_empty_components"))
          exactly_empty = exactly_empty || empty == component;
      }
      if (!exactly_empty) expected_component["groups"]["0"] = "";
    }
    const auto& actual = result_component(result, component);
    EXPECT_EQ(actual.input, expected_component.at("input").get<std::string>())
        << "exec() input of " << component;
    EXPECT_EQ(groups_to_json(actual), expected_component.at("groups"))
        << "exec() groups of " << component;
  }
}

// load_cases() runs once while the suite is registered, so the data file is read before any test
// starts.
INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternTestData, ::testing::ValuesIn(load_cases()), case_name);

}  // namespace
}  // namespace qel::web
