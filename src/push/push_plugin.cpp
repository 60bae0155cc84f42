/*
 * Serves the qel-push plugin's seven page commands. Each one's request payload is built from the
 * page's arguments and passed to push_native_call. Each table row pairs a command name with a
 * payload builder, and build_push_payload runs the matching builder with arguments named for that
 * command. push_native_call always fails with "unsupported", so a known command answers either its
 * argument failure or that text.
 */
#include "qel/shell/push_plugin.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notify/plugin_common.h"
#include "push_payload.h"
#include "qel/fw/command_args.h"
#include "qel/fw/invoke.h"

namespace qel {

namespace {

constexpr std::string_view kPluginName = "qel-push";
constexpr std::string_view kUnsupported = "unsupported";

// The one road to the platform's push service; the desktop has none.
Result<fw::Json> push_native_call(fw::Json /*payload*/) {
  return fail(std::string(kUnsupported));
}

using PayloadFn = Result<fw::Json> (*)(const fw::CommandArgs&);

Result<fw::Json> empty_payload(const fw::CommandArgs&) {
  return fw::Json::object();
}

Result<fw::Json> set_context_payload(const fw::CommandArgs& args) {
  QEL_TRY_ASSIGN(std::optional<std::string> user_key, args.take_optional_string("userKey"));
  QEL_TRY_ASSIGN(std::optional<std::string> path, args.take_optional_string("path"));
  fw::Json payload = fw::Json::object();
  // Both keys are always present; an absent or null argument becomes JSON null.
  payload["userKey"] = user_key ? fw::Json(*user_key) : fw::Json(nullptr);
  payload["path"] = path ? fw::Json(*path) : fw::Json(nullptr);
  return payload;
}

Result<fw::Json> show_payload(const fw::CommandArgs& args) {
  // items passes through as any JSON value, without a check on its shape.
  QEL_TRY_ASSIGN(fw::Json items, args.take_value("items"));
  QEL_TRY_ASSIGN(std::optional<int64_t> overflow, args.take_optional_i64("overflow"));
  // Taken after items and overflow, so their failures are reported ahead of a missing origin.
  QEL_TRY_ASSIGN(std::string origin, args.take_string("origin"));
  fw::Json payload = fw::Json::object();
  payload["items"] = std::move(items);
  // A missing or null overflow becomes 0.
  payload["overflow"] = overflow.value_or(0);
  payload["origin"] = std::move(origin);
  return payload;
}

struct Command {
  std::string_view name;
  PayloadFn payload;
};

constexpr std::array<Command, 7> kCommands = {{
    {"push_status", &empty_payload},
    {"push_token", &empty_payload},
    {"push_delete_token", &empty_payload},
    {"push_take_tap", &empty_payload},
    {"push_clear", &empty_payload},
    {"push_set_context", &set_context_payload},
    {"push_show", &show_payload},
}};

}  // namespace

std::optional<Result<fw::Json>> build_push_payload(std::string_view command,
                                                   const fw::IpcPayload& body) {
  for (const Command& known : kCommands) {
    // The arguments carry the table's name, so failure texts name the command; the first exact
    // match wins.
    if (known.name == command) return known.payload(fw::CommandArgs(known.name, body));
  }
  return std::nullopt;
}

namespace {

bool push_invoke_handler(const fw::AppHandle&, fw::InvokeRequest& request) {
  std::optional<Result<fw::Json>> payload = build_push_payload(request.command, request.payload);
  // Names outside the table return false and leave the request unclaimed.
  if (!payload) return false;
  // A built payload goes to the native call; a failed build is wrapped again as a failure with the
  // same text.
  request.resolver.respond(*payload ? push_native_call(std::move(**payload))
                                    : Result<fw::Json>(fail(payload->error())));
  return true;
}

}  // namespace

fw::Plugin push_plugin() {
  return fw::PluginBuilder(std::string(kPluginName))
      .setup(&noop_plugin_setup)
      .invoke_handler(&push_invoke_handler)
      .build();
}

}  // namespace qel
