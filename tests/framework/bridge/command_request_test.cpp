/*
 * Turns an HTTP-style command request into an IpcMessage and an InvokeResponse into a reply,
 * checking each step. to_ipc_message percent-decodes the path into the command name. It copies the
 * origin as the sender and the invoke key, and uses the given label for both the window and the
 * webview. The body is read through read_arguments when it is unread text. to_command_reply and
 * allow_origin_for shape the answer sent back.
 */
#include "qel/fw/command_request.h"

#include <gtest/gtest.h>

namespace qel::fw {
namespace {

// A POST from a fixed origin with invoke key "k"; the body is copied byte for byte.
CommandRequest post(std::string path, std::string body, std::string type = "application/json") {
  CommandRequest request;
  request.method = "POST";
  request.path = std::move(path);
  request.origin = "https://app.qel.example";
  request.invoke_key = "k";
  request.content_type = std::move(type);
  request.body.assign(body.begin(), body.end());
  return request;
}

// The arguments as the bridge reads them for a call it lets through.
IpcPayload arguments(const IpcMessage& message) {
  // Reads the arguments the way the bridge does for a call it lets through, taking the unread text
  // when there is one.
  return message.unread ? read_arguments(*message.unread) : message.payload;
}

TEST(CommandRequest, PostBecomesAMessageWithTheSendersOrigin) {
  auto message =
      to_ipc_message(post("/plugin%3Aqel-app%7Cnotify_desktop", R"({"title":"t"})"), "main");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->command, "plugin:qel-app|notify_desktop");
  EXPECT_EQ(message->sender, "https://app.qel.example");
  EXPECT_EQ(message->invoke_key, "k");
  EXPECT_EQ(message->window_label, "main");
  EXPECT_EQ(message->webview_label, "main");
  EXPECT_EQ(std::get<Json>(arguments(*message)), Json({{"title", "t"}}));
}

TEST(CommandRequest, PayloadKinds) {
  // An empty body reads as an empty object.
  auto empty = to_ipc_message(post("/c", ""), "main");
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<Json>(arguments(*empty)), Json::object());

  // An octet-stream body stays raw bytes, NUL and 0xff included.
  auto bytes = to_ipc_message(
      post("/c", std::string("\x00\x01\xff", 3), "application/octet-stream"), "main");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(arguments(*bytes)), (std::vector<uint8_t>{0, 1, 255}));

  // Not JSON: still delivered (the bridge checks the key first), with the
  // reader's reason for the argument failure.
  auto broken = to_ipc_message(post("/c", "{"), "main");
  ASSERT_TRUE(broken);
  const IpcPayload read = arguments(*broken);
  ASSERT_TRUE(std::holds_alternative<MalformedJson>(read));
  EXPECT_EQ(std::get<MalformedJson>(read).reason.rfind("parse error at line 1, column 2: ", 0), 0u)
      << std::get<MalformedJson>(read).reason;
}

TEST(CommandRequest, LoneSurrogatesReadAsReplacementCharacters) {
  // What JSON.stringify writes for a string with a lone surrogate.
  auto message = to_ipc_message(
      post("/c", R"({"title":"\ud800x","body":"\ud83d\udeb2","href":"\\udc00\udc00"})"), "main");
  ASSERT_TRUE(message);
  const IpcPayload read = arguments(*message);
  ASSERT_TRUE(std::holds_alternative<Json>(read)) << "not read as JSON";
  const Json& body = std::get<Json>(read);
  EXPECT_EQ(body.at("title"), "\xEF\xBF\xBDx");
  EXPECT_EQ(body.at("body"), "\xF0\x9F\x9A\xB2");
  EXPECT_EQ(body.at("href"), "\\udc00\xEF\xBF\xBD");
}

// Anything but POST gets 405, and a path with no command name gets 404.
TEST(CommandRequest, WhatIsNotACallNeverReachesTheBridge) {
  CommandRequest get = post("/plugin%3Aqel-app%7Cfocus_window", "");
  get.method = "GET";
  auto refused = to_ipc_message(get, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 405);

  auto no_command = to_ipc_message(post("/", "{}"), "main");
  ASSERT_FALSE(no_command);
  EXPECT_EQ(no_command.error().status, 404);
}

// The command's name is the path percent-decoded; a malformed escape or an
// escaped NUL leaves no name.
TEST(CommandRequest, CommandNamesArePercentDecoded) {
  struct Case {
    std::string_view path;
    std::string_view command;  // empty: 404 "no command"
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/a%3Ab", "a:b"},
           {"/%e2%82%AC", "\xe2\x82\xac"},
           {"/%2F", "/"},
           {"/a+b", "a+b"},
           {"/%zz", ""},
           {"/ab%4", ""},
           {"/a%00b", ""},
       }) {
    auto message = to_ipc_message(post(std::string(c.path), "{}"), "main");
    if (c.command.empty()) {
      ASSERT_FALSE(message) << c.path;
      EXPECT_EQ(message.error().status, 404) << c.path;
    } else {
      ASSERT_TRUE(message) << c.path;
      EXPECT_EQ(message->command, c.command) << c.path;
    }
  }
}

// Success gives 200 with the value as JSON. A refusal gives 400 with the message as a JSON string.
// allow_origin_for echoes the origin and turns an empty one into "null".
TEST(CommandRequest, Replies) {
  const CommandReply ok = to_command_reply(InvokeResponse{true, Json(nullptr)});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "null");
  const CommandReply refused =
      to_command_reply(InvokeResponse{false, Json("Command plugin:x|y not allowed by ACL")});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "\"Command plugin:x|y not allowed by ACL\"");
  EXPECT_EQ(allow_origin_for("https://app.qel.example"), "https://app.qel.example");
  EXPECT_EQ(allow_origin_for("null"), "null");
  EXPECT_EQ(allow_origin_for(""), "null");
}

}  // namespace
}  // namespace qel::fw
