// The runtime's own page scripts.
#pragma once

#include <string>
#include <string_view>

namespace qel::fw::gtk {

// The scheme, host and invoke-key header of the command host.
inline constexpr std::string_view kCommandScheme = "qel-ipc";
inline constexpr std::string_view kCommandHost = "localhost";
inline constexpr std::string_view kInvokeKeyHeader = "Qel-Invoke-Key";
// The isolated world of the frame hints, and its message handler.
inline constexpr std::string_view kFramesWorld = "qel-frames";
inline constexpr std::string_view kFramesHandler = "qelFrames";
// WebKit's feature that gives the top frame's world `navigation` and its
// `navigate` event, which the frame hints listen to.
inline constexpr std::string_view kNavigationFeature = "NavigationAPI";

// Defines window.__QEL_IPC__ = {invoke(command, args) -> Promise}: a POST to the
// command host carrying the invoke key, JSON arguments or raw bytes (an
// ArrayBuffer, a typed array or an array of bytes).
std::string bridge_script(std::string_view invoke_key);

// Runs in the isolated world of every frame and reports, before they happen,
// the navigations it can foresee (see frame_classifier.h).
std::string_view frame_hints_script();

}  // namespace qel::fw::gtk
