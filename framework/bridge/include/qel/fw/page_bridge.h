// The page side of the command bridge: the script that gives every document
// window.__QEL_IPC__, and the wire format of its calls. Runtime-independent; a
// runtime carries the calls (see framework/gtk/README.md for one).
//
// A call travels one of two ways:
// - through the runtime's relay: a script of the runtime's own, in a script
//   world the page cannot reach, hands the bridge of its own document a private
//   event target at document start (before any page script runs), once. Calls
//   are events on it; the relay adds its own reading of the frame's origin and
//   the invoke key, and posts them to the runtime. JSON arguments only.
// - to the runtime's command host: a POST with the invoke key in a header and
//   the arguments as the body. Bytes arguments, and every call of a document
//   whose relay did not answer.
#pragma once

#include <string>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/invoke.h"

namespace qel::fw {

inline constexpr std::string_view kInvokeKeyHeader = "Qel-Invoke-Key";

// Events between the bridge and a relay. The first two go to the window at
// document start; the last two only to the relay's private target.
inline constexpr std::string_view kRelayAskEvent = "qel-relay-ask";
inline constexpr std::string_view kRelayOfferEvent = "qel-relay-offer";
inline constexpr std::string_view kRelayCallEvent = "qel-relay-call";
inline constexpr std::string_view kRelayAnswerEvent = "qel-relay-answer";

// The four as a JavaScript array literal [ask, offer, call, answer], for a
// relay's script.
std::string relay_events_literal();

// Defines the frozen, non-configurable window.__QEL_IPC__ =
// {invoke(command, args) -> Promise}. `command_endpoint`: the command host's
// base URL, to which the command's percent-encoded key is appended.
std::string page_bridge_script(std::string_view invoke_key, std::string_view command_endpoint);

// A relayed call's text, as the bridge writes it: [id, command, arguments].
// The arguments are left unread: where their text lies in the call.
struct RelayedCall {
  std::string command;
  std::size_t arguments_from = 0;
  std::size_t arguments_size = 0;
};
Expected<RelayedCall, std::string> decode_relayed_call(std::string_view call);

// The relay's answer for the bridge: "1" and the JSON value, or "0" and the
// JSON error.
std::string encode_relay_answer(const InvokeResponse& response);

}  // namespace qel::fw
