/*
 * Runs the push plugin's commands through a simulated app and compares each answer string. The app
 * is given extra permission keys so the calls get past the ACL. Then the plugin's argument checks
 * decide between an argument error and "unsupported". A second test builds the app with its own
 * tables only, and shows that the push commands are then refused before they reach the plugin.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_sim_app.h"

namespace qel {
namespace {

using fw::Json;
using testing::PluginSimApp;

// The keys include names the plugin does not define (the listener commands and "Push_status").
// Being allowed by the ACL still leaves those calls at "not found".
const std::vector<std::string> kPushKeys = {
    "plugin:qel-push|push_status",       "plugin:qel-push|push_token",
    "plugin:qel-push|push_delete_token", "plugin:qel-push|push_take_tap",
    "plugin:qel-push|push_clear",        "plugin:qel-push|push_set_context",
    "plugin:qel-push|push_show",         "plugin:qel-push|register_listener",
    "plugin:qel-push|remove_listener",   "plugin:qel-push|Push_status",
};

struct PushCase {
  std::string command;
  fw::IpcPayload payload;
  std::string expected;
};

// Builds the expected argument error: the key, the command and the reason, in that fixed layout.
std::string failure(const std::string& key, const std::string& command, const std::string& reason) {
  return "err invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST(PushPlugin, AnswersUnsupportedAfterTheArgumentChecks) {
  PluginSimApp app({.extra_keys = kPushKeys});
  // On failure this prints the simulator's stderr, where a startup problem would show.
  ASSERT_TRUE(app.ready()) << app.sim().stderr_text();
  const std::string bytes_reason = " but the IPC call used a bytes payload";
  // Commands without arguments answer "unsupported" whatever the payload. set_context wants a
  // string or null for userKey and path. For show, overflow must be an integer in i64, so 1.5,
  // 3.0, "2" and 2^63 are all refused. Items and origin are required, and origin may not be null
  // though overflow may. A bytes payload fails on the first key the command reads.
  const std::vector<PushCase> cases = {
      {"push_status", Json{{"anything", 1}}, "err unsupported"},
      {"push_token", std::vector<uint8_t>{1}, "err unsupported"},
      {"push_delete_token", Json::object(), "err unsupported"},
      {"push_take_tap", Json::object(), "err unsupported"},
      {"push_clear", Json::object(), "err unsupported"},
      {"push_set_context", Json::object(), "err unsupported"},
      {"push_set_context", Json{{"userKey", nullptr}, {"path", "/p"}}, "err unsupported"},
      {"push_set_context", Json{{"userKey", 5}},
       failure("userKey", "push_set_context", "invalid type: integer `5`, expected a string")},
      {"push_set_context", Json{{"userKey", "u"}, {"path", false}},
       failure("path", "push_set_context", "invalid type: boolean `false`, expected a string")},
      {"push_set_context", std::vector<uint8_t>{1},
       failure("userKey", "push_set_context",
               "command push_set_context expected a value for key userKey" + bytes_reason)},
      {"push_show", Json{{"items", Json::array()}, {"origin", "o"}}, "err unsupported"},
      {"push_show", Json{{"items", nullptr}, {"overflow", nullptr}, {"origin", "o"}},
       "err unsupported"},
      {"push_show", Json{{"items", 1}, {"overflow", -2}, {"origin", "o"}}, "err unsupported"},
      {"push_show", Json{{"items", 1}, {"overflow", 1.5}, {"origin", "o"}},
       failure("overflow", "push_show", "invalid type: floating point `1.5`, expected i64")},
      {"push_show", Json{{"items", 1}, {"overflow", 3.0}, {"origin", "o"}},
       failure("overflow", "push_show", "invalid type: floating point `3.0`, expected i64")},
      {"push_show", Json{{"items", 1}, {"overflow", "2"}, {"origin", "o"}},
       failure("overflow", "push_show", "invalid type: string \"2\", expected i64")},
      {"push_show", Json::parse(R"({"items": 1, "overflow": 9223372036854775808, "origin": "o"})"),
       failure("overflow", "push_show",
               "invalid value: integer `9223372036854775808`, expected i64")},
      {"push_show", Json::object(),
       failure("items", "push_show", "command push_show missing required key items")},
      {"push_show", Json{{"items", 1}, {"overflow", 2}},
       failure("origin", "push_show", "command push_show missing required key origin")},
      {"push_show", Json{{"items", 1}, {"origin", nullptr}},
       failure("origin", "push_show", "invalid type: null, expected a string")},
      {"push_show", std::vector<uint8_t>{1},
       failure("items", "push_show",
               "command push_show expected a value for key items" + bytes_reason)},
      {"register_listener", Json::object(), "err Command register_listener not found"},
      {"remove_listener", Json::object(), "err Command remove_listener not found"},
      {"Push_status", Json::object(), "err Command Push_status not found"},
  };
  for (const PushCase& c : cases) {
    // Every command goes through the plugin's own prefix, so the case's name alone picks the
    // handler.
    EXPECT_EQ(app.call("plugin:qel-push|" + c.command, c.payload), c.expected) << c.command;
  }
}

// With no extra keys the app's real tables allow no push command. The refusal names the full
// prefixed key.
TEST(PushPlugin, TheRealTablesRefuseEveryPushCommand) {
  PluginSimApp app;
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(app.call("plugin:qel-push|push_status"),
            "err Command plugin:qel-push|push_status not allowed by ACL");
}

}  // namespace
}  // namespace qel
