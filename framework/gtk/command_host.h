// The command host: page requests on the qel-ipc scheme go to the core's
// bridge with the sending frame's Origin, and its answer back to the page.
#pragma once

#include <webkit2/webkit2.h>

namespace qel::fw::gtk {

class GtkRuntime;

// Reads the request (its body asynchronously) and hands it to the host.
void receive_command(GtkRuntime& runtime, WebKitURISchemeRequest* request);

}  // namespace qel::fw::gtk
