#include "qel/base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {
namespace {

using Steps = std::vector<std::pair<std::optional<char32_t>, std::size_t>>;

Steps steps_of(std::string_view bytes) {
  Steps steps;
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, at);
    steps.emplace_back(step.code_point, step.length);
    at += step.length;
  }
  return steps;
}

// Each ill-formed sequence is one error as long as its bytes could still begin a code point; the
// byte that breaks it starts the next step.
TEST(Utf8Decoder, ReadsCodePointsAndEachIllFormedSequenceOnce) {
  const std::nullopt_t bad = std::nullopt;
  const struct {
    std::string_view bytes;
    Steps steps;
  } cases[] = {
      {"a", {{U'a', 1}}},
      {"\xC3\xA9", {{0xE9, 2}}},
      {"\xE2\x82\xAC", {{0x20AC, 3}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"\xC0\xAF", {{bad, 1}, {bad, 1}}},                              // overlong lead
      {"\xE0\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},                // overlong
      {"\xED\xA0\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},                // a surrogate
      {"\xF4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},  // above U+10FFFF
      {"\xE2\x82", {{bad, 2}}},                                        // cut short
      {"\xF0\x9F\x98"
       "A",
       {{bad, 3}, {U'A', 1}}},
      {"\xE2\x82\xC3\xA9", {{bad, 2}, {0xE9, 2}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(steps_of(c.bytes), c.steps) << testing::PrintToString(c.bytes);
}

TEST(Utf8Decoder, WellFormedOnlyWhenEveryStepDecodes) {
  EXPECT_TRUE(is_well_formed_utf8(""));
  EXPECT_TRUE(is_well_formed_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_well_formed_utf8("caf\xC3"));
  EXPECT_FALSE(is_well_formed_utf8("\xED\xBF\xBF"));
}

}  // namespace
}  // namespace qel
