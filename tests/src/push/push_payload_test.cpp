/*
 * Checks which IPC commands build_push_payload turns into a JSON payload, and what each payload
 * holds. The `built` helper reduces each outcome to one comparable string, so the table can mix
 * commands it handles with commands it does not.
 */
#include "push/push_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

using fw::Json;

// "payload <json>", "failure <text>", or "not handled".
std::string built(std::string_view command, const fw::IpcPayload& body) {
  // An empty optional means the command is not one this builder handles; a present Result may
  // still carry an error.
  std::optional<Result<Json>> payload = build_push_payload(command, body);
  if (!payload) return "not handled";
  return *payload ? "payload " + (*payload)->dump() : "failure " + payload->error();
}

struct PayloadCase {
  std::string command;
  fw::IpcPayload body;
  std::string expected;
};

// Status and clear ignore their body, even a bytes body. set_context fills missing keys with null.
// show sets a missing or null overflow to 0, keeps items of any type and accepts the full signed
// 64-bit range. The command names are matched case-sensitively.
TEST(PushPayload, CarriesEveryKeyAndNothingElse) {
  const std::vector<PayloadCase> cases = {
      {"push_status", Json{{"unused", 1}}, "payload {}"},
      {"push_clear", std::vector<uint8_t>{1, 2}, "payload {}"},
      {"push_set_context", Json::object(), R"(payload {"path":null,"userKey":null})"},
      {"push_set_context", Json{{"userKey", "u"}, {"path", nullptr}},
       R"(payload {"path":null,"userKey":"u"})"},
      {"push_show", Json{{"items", Json::array({1})}, {"origin", "o"}},
       R"(payload {"items":[1],"origin":"o","overflow":0})"},
      {"push_show", Json{{"items", nullptr}, {"overflow", nullptr}, {"origin", "o"}},
       R"(payload {"items":null,"origin":"o","overflow":0})"},
      {"push_show", Json{{"items", "x"}, {"overflow", -2}, {"origin", ""}},
       R"(payload {"items":"x","origin":"","overflow":-2})"},
      {"push_show",
       Json{{"items", 1}, {"overflow", Json::parse("-9223372036854775808")}, {"origin", "o"}},
       R"(payload {"items":1,"origin":"o","overflow":-9223372036854775808})"},
      {"register_listener", Json::object(), "not handled"},
      {"Push_status", Json::object(), "not handled"},
  };
  for (const PayloadCase& c : cases) {
    EXPECT_EQ(built(c.command, c.body), c.expected) << c.command;
  }
}

}  // namespace
}  // namespace qel
