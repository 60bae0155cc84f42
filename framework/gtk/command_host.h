// The command bridge's two ways in: page requests on the qel-ipc scheme (with
// the sending frame's Origin), and the calls the relay in the runtime's world
// posts (with the origin it read itself). Both go to the core's bridge and its
// answer back to the page.
#pragma once

#include <webkit2/webkit2.h>

namespace qel::fw::gtk {

class GtkRuntime;
class NativeWindow;

// Reads the request (its body asynchronously) and hands it to the host.
void receive_command(GtkRuntime& runtime, WebKitURISchemeRequest* request);

// A call the relay posted for `window`; answered through `reply` (kept until
// the bridge answers).
void receive_relayed_command(GtkRuntime& runtime, const NativeWindow& window, JSCValue* value,
                             WebKitScriptMessageReply* reply);

}  // namespace qel::fw::gtk
