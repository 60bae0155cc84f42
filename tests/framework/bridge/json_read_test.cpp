/*
 * Checks the json_read readers used for command arguments, for the values they refuse and the ones
 * they keep. Each table row gives one JSON value and the reason text expected from each of the
 * u32, i64, string and boolean readers, with "(accepted)" marking a pass. Floats are never taken
 * as integers, even when whole: "1e2" is reported as 100.0. 2^63 is beyond both integer ranges.
 */
#include <gtest/gtest.h>

#include <string>

#include "qel/fw/command_args.h"

namespace qel::fw {
namespace {

// Maps a Result to "(accepted)" or its error, so passes and failures fit one table.
template <class T>
std::string reason(const Result<T>& result) {
  return result ? std::string("(accepted)") : result.error();
}

// One value and the expected outcome from each of the four readers.
struct ReasonCase {
  Json value;
  std::string u32;
  std::string i64;
  std::string text;
  std::string flag;
};

TEST(JsonRead, RefusesWithTheReadersReason) {
  const ReasonCase cases[] = {
      {nullptr, "invalid type: null, expected u32", "invalid type: null, expected i64",
       "invalid type: null, expected a string", "invalid type: null, expected a boolean"},
      {true, "invalid type: boolean `true`, expected u32",
       "invalid type: boolean `true`, expected i64",
       "invalid type: boolean `true`, expected a string", "(accepted)"},
      {-1, "invalid value: integer `-1`, expected u32", "(accepted)",
       "invalid type: integer `-1`, expected a string",
       "invalid type: integer `-1`, expected a boolean"},
      {2.5, "invalid type: floating point `2.5`, expected u32",
       "invalid type: floating point `2.5`, expected i64",
       "invalid type: floating point `2.5`, expected a string",
       "invalid type: floating point `2.5`, expected a boolean"},
      {Json::parse("3.0"), "invalid type: floating point `3.0`, expected u32",
       "invalid type: floating point `3.0`, expected i64",
       "invalid type: floating point `3.0`, expected a string",
       "invalid type: floating point `3.0`, expected a boolean"},
      {Json::parse("1e2"), "invalid type: floating point `100.0`, expected u32",
       "invalid type: floating point `100.0`, expected i64",
       "invalid type: floating point `100.0`, expected a string",
       "invalid type: floating point `100.0`, expected a boolean"},
      {"3", "invalid type: string \"3\", expected u32", "invalid type: string \"3\", expected i64",
       "(accepted)", "invalid type: string \"3\", expected a boolean"},
      {Json::object(), "invalid type: map, expected u32", "invalid type: map, expected i64",
       "invalid type: map, expected a string", "invalid type: map, expected a boolean"},
      {Json::array(), "invalid type: sequence, expected u32",
       "invalid type: sequence, expected i64", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a boolean"},
      {Json::parse("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected u32",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid type: integer `9223372036854775808`, expected a string",
       "invalid type: integer `9223372036854775808`, expected a boolean"},
  };
  for (const ReasonCase& c : cases) {
    // Labels any failure with the value that caused it.
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(reason(json_read::u32(c.value)), c.u32);
    EXPECT_EQ(reason(json_read::i64(c.value)), c.i64);
    EXPECT_EQ(reason(json_read::string(c.value)), c.text);
    EXPECT_EQ(reason(json_read::boolean(c.value)), c.flag);
  }
}

TEST(JsonRead, TakesInRangeValuesUnchanged) {
  EXPECT_EQ(*json_read::u32(Json::parse("0")), 0u);
  EXPECT_EQ(*json_read::u32(Json::parse("4294967295")), 4294967295u);
  EXPECT_EQ(*json_read::u32(Json(int64_t{4294967295})), 4294967295u);
  EXPECT_EQ(*json_read::i64(Json::parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*json_read::i64(Json::parse("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(*json_read::string(Json("  keep \t")), "  keep \t");
  EXPECT_EQ(reason(json_read::string(Json("a\"b\\c\n\x01"))), "(accepted)");
  EXPECT_EQ(reason(json_read::u32(Json("a\"b\n\x01"))),
            "invalid type: string \"a\\\"b\\n\\u{1}\", expected u32");
}

}  // namespace
}  // namespace qel::fw
