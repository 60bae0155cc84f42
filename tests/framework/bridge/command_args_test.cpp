// The one argument decoder every plugin takes its arguments with.
#include "qel/fw/command_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::fw {
namespace {

// Collapses a Result to "(accepted)" or its error text, so both outcomes compare as strings.
template <class T>
std::string answer(const Result<T>& result) {
  return result ? std::string("(accepted)") : result.error();
}

TEST(CommandArgs, NamesTheKeyTheCommandAndWhatTheBodyWas) {
  const std::string prefix = "invalid args `count` for command `set_badge`: ";
  struct Case {
    IpcPayload body;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {Json::object(), prefix + "command set_badge missing required key count"},
      {Json::array({1}), prefix + "command set_badge missing required key count"},
      {Json{{"Count", 1}}, prefix + "command set_badge missing required key count"},
      {std::vector<uint8_t>{1, 2},
       prefix + "command set_badge expected a value for key count but the IPC call used a bytes "
                "payload"},
      {MalformedJson{"parse error at line 1, column 1: syntax error"},
       prefix + "command set_badge expected a value for key count but the IPC call's body is not "
                "JSON: parse error at line 1, column 1: syntax error"},
      {Json{{"count",
             "a\x01"
             "b"}},
       prefix + "invalid type: string \"a\\u{1}b\", expected u32"},
      {Json{{"count", Json::binary({1})}}, prefix + "invalid type: byte array, expected u32"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(CommandArgs("set_badge", c.body).take_u32("count")), c.failure);
  }
}

// A null and an absent key both read as nullopt. A present value is still type-checked, so -3
// fails take_optional_u32, while take_value accepts the null.
TEST(CommandArgs, OptionalArgumentsTreatAbsentAndNullAlike) {
  const IpcPayload body = Json{{"flags", nullptr}, {"with", "firefox"}, {"code", -3}};
  const CommandArgs args("open_url", body);
  EXPECT_EQ(*args.take_optional_u32("flags"), std::nullopt);
  EXPECT_EQ(*args.take_optional_u32("absent"), std::nullopt);
  EXPECT_EQ(*args.take_optional_string("with"), "firefox");
  EXPECT_EQ(*args.take_i32("code"), -3);
  EXPECT_EQ(
      answer(args.take_optional_u32("code")),
      "invalid args `code` for command `open_url`: invalid value: integer `-3`, expected u32");
  EXPECT_EQ(answer(args.take_value("flags")), "(accepted)");
  // A body that is not a JSON value fails an optional argument too.
  const IpcPayload bytes = std::vector<uint8_t>{0};
  // The failure comes from the body not being JSON, even though the key is optional.
  EXPECT_FALSE(CommandArgs("open_url", bytes).take_optional_string("with"));
}

// Both i32 ends are accepted and one past either end is refused with the value shown. A float is
// refused as a type even when it is whole.
TEST(CommandArgs, I32IsRangeChecked) {
  EXPECT_EQ(*json_read::i32(Json(INT32_MIN)), INT32_MIN);
  EXPECT_EQ(*json_read::i32(Json(INT32_MAX)), INT32_MAX);
  EXPECT_EQ(answer(json_read::i32(Json(int64_t{INT32_MAX} + 1))),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(answer(json_read::i32(Json(int64_t{INT32_MIN} - 1))),
            "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(answer(json_read::i32(Json(1.0))), "invalid type: floating point `1.0`, expected i32");
}

}  // namespace
}  // namespace qel::fw
