// The page bridge's wire format between the bridge script, a runtime's relay
// and the runtime.
#include "qel/fw/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::fw {
namespace {

TEST(RelayedCall, DecodesTheBridgesCall) {
  Expected<RelayedCall, std::string> call =
      decode_relayed_call(R"([12,"plugin:qel-app|set_badge",{"count":3}])");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->command, "plugin:qel-app|set_badge");
  EXPECT_EQ(call->arguments, Json({{"count", 3}}));

  // Arguments are whatever JSON the page passed.
  call = decode_relayed_call(R"([1,"a|b",null])");
  ASSERT_TRUE(call.has_value());
  EXPECT_TRUE(call->arguments.is_null());

  // JSON.stringify writes a lone surrogate as an escape: it reads as U+FFFD.
  call = decode_relayed_call(R"([2,"a|b",{"title":"x\ud800","body":"\ud83d\udeb2"}])");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->arguments, Json({{"title", "x\xEF\xBF\xBD"}, {"body", "\xF0\x9F\x9A\xB2"}}));
}

TEST(RelayedCall, RefusesWhatTheBridgeNeverWrites) {
  for (const char* text :
       {"", "[", "{}", "[1,\"a|b\"]", "[1,\"a|b\",{},4]", "[1,2,{}]", "\"[1,\\\"a|b\\\",{}]\""}) {
    EXPECT_FALSE(decode_relayed_call(text).has_value()) << text;
  }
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
