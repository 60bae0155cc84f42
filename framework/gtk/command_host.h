// The command bridge's ways in: page requests on the qel-ipc scheme (with the
// sending frame's Origin), and the calls the relay in the runtime's world sends
// (with the origin it read itself), through the command channel or its message
// handler. All go to the core's bridge and its answer back to the page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace qel::fw::gtk {

class GtkRuntime;
class NativeWindow;

// Ends a request of one of the runtime's schemes with a network error.
void finish_with_error(WebKitURISchemeRequest* request, const char* message);

// Reads the request (its body asynchronously) and hands it to the host.
void receive_command(GtkRuntime& runtime, WebKitURISchemeRequest* request);

// A call as the relay sends it for `window`: "<origin>\n<invoke key>\n<call>".
// `answer` runs once on the main thread with the relay's answer text, or with
// none when the call is dropped unanswered.
using RelayAnswer = std::function<void(const std::string* answer)>;
void receive_relayed_call(GtkRuntime& runtime, const NativeWindow& window, std::string posted,
                          RelayAnswer answer);

// The same, posted to the relay's message handler; answered through `reply`
// (kept until the bridge answers).
void receive_relayed_command(GtkRuntime& runtime, const NativeWindow& window, JSCValue* value,
                             WebKitScriptMessageReply* reply);

}  // namespace qel::fw::gtk
