// The command host's wire format: a page's POST to
// qel-ipc://localhost/<command> becomes an IpcMessage, and the bridge's answer
// an HTTP reply the page's promise settles with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/bridge.h"
#include "qel/fw/invoke.h"

namespace qel::fw {

struct CommandRequest {
  std::string method;
  std::string path;    // as requested, percent-encoded
  std::string origin;  // the sending frame's Origin header ("" when absent)
  std::string invoke_key;
  std::string content_type;
  std::vector<uint8_t> body;
};

struct CommandReply {
  int status = 200;
  std::string reason;
  std::string body;  // JSON
};

// The message for the bridge, or the reply to give at once (a request that is
// not a command call never reaches the bridge).
Expected<IpcMessage, CommandReply> to_ipc_message(CommandRequest request,
                                                  std::string_view window_label);

// Success: 200 with the JSON value; failure: 400 with the JSON error string.
CommandReply to_command_reply(const InvokeResponse& response);

// Access-Control-Allow-Origin for a reply: the sender's own origin, so only the
// frame that asked can read it.
std::string allow_origin_for(std::string_view origin);

}  // namespace qel::fw
