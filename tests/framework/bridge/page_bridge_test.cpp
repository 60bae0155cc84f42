// The page bridge's wire format between the bridge script, a runtime's relay
// and the runtime.
#include "qel/fw/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

#include "qel/fw/bridge.h"

namespace qel::fw {
namespace {

// The arguments of a decoded call, read as the bridge reads them.
IpcPayload arguments_of(std::string_view text, const RelayedCall& call) {
  return read_arguments(UnreadJson{std::string(text), call.arguments_from, call.arguments_size});
}

TEST(RelayedCall, DecodesTheBridgesCall) {
  struct Case {
    std::string_view text;
    std::string command;
    Json arguments;
  };
  const Case cases[] = {
      {R"([12,"plugin:qel-app|set_badge",{"count":3}])", "plugin:qel-app|set_badge",
       Json({{"count", 3}})},
      // Arguments are whatever JSON the page passed.
      {R"([1,"a|b",null])", "a|b", Json(nullptr)},
      {R"([3,"a\"|\\b",[",]"]])", "a\"|\\b", Json::array({",]"})},
      // JSON.stringify writes a lone surrogate as an escape: it reads as U+FFFD.
      {R"([2,"a|\ud800",{"title":"x\ud800","body":"\ud83d\udeb2"}])", "a|\xEF\xBF\xBD",
       Json({{"title", "x\xEF\xBF\xBD"}, {"body", "\xF0\x9F\x9A\xB2"}})},
  };
  for (const Case& c : cases) {
    Expected<RelayedCall, std::string> call = decode_relayed_call(c.text);
    ASSERT_TRUE(call.has_value()) << c.text;
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(std::get<Json>(arguments_of(c.text, *call)), c.arguments) << c.text;
  }
}

TEST(RelayedCall, RefusesWhatTheBridgeNeverWrites) {
  for (const char* text :
       {"", "[", "]", "{}", R"([1,"a|b"])", R"([1,"a|b",])", R"([,"a|b",{}])", "[1,2,{}]",
        R"([1, "a|b",{}])", R"([1,"a|b"{}])", R"([1,"a|b)", R"("[1,\"a|b\",{}]")"}) {
    EXPECT_FALSE(decode_relayed_call(text).has_value()) << text;
  }
  // Arguments are not read here: what is not one JSON value fails when read.
  const std::string_view text = R"([1,"a|b",{},4])";
  Expected<RelayedCall, std::string> call = decode_relayed_call(text);
  ASSERT_TRUE(call.has_value());
  EXPECT_TRUE(std::holds_alternative<MalformedJson>(arguments_of(text, *call)));
}

TEST(RelayAnswer, SaysSuccessOrFailureBeforeTheJson) {
  EXPECT_EQ(encode_relay_answer(InvokeResponse{true, Json({{"notifications", "unknown"}})}),
            R"(1{"notifications":"unknown"})");
  EXPECT_EQ(encode_relay_answer(InvokeResponse{true, Json(nullptr)}), "1null");
  EXPECT_EQ(encode_relay_answer(InvokeResponse{false, Json("Command x not allowed by ACL")}),
            R"(0"Command x not allowed by ACL")");
  // Invalid UTF-8 in an answer does not throw; it is replaced.
  EXPECT_EQ(encode_relay_answer(InvokeResponse{false, Json(std::string("a\xff"))}),
            "0\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace qel::fw
