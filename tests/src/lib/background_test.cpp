#include "qel/shell/background.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qel {
namespace {

TEST(ParseSmokeSeconds, WholeUnsignedNumbersOnly) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"5", 5},
      {"+5", 5},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\n", std::nullopt},
      {"++5", std::nullopt},
      {"1e3", std::nullopt},
      {"2.5", std::nullopt},
      {"abc", std::nullopt},
      {"\xd9\xa5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_smoke_seconds(text), expected) << text;
}

// The page listens for this event by name: its text is a contract with the
// remote application, not ours to change.
TEST(NativeWake, DispatchesThePlainEventQelNativeWakeOnWindow) {
  EXPECT_EQ(kNativeWakeScript, "window.dispatchEvent(new Event('qel:native-wake'))");
  EXPECT_EQ(kNativeWakeScript.size(), 50u);
  EXPECT_EQ(kNativeWakeIntervalS, 45u);
}

}  // namespace
}  // namespace qel
