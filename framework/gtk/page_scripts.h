// The runtime's own page scripts.
#pragma once

#include <string>
#include <string_view>

namespace qel::fw::gtk {

// The scheme and host of the command host.
inline constexpr std::string_view kCommandScheme = "qel-ipc";
inline constexpr std::string_view kCommandHost = "localhost";
// The runtime's isolated world (the frame hints and the bridge's relay), and
// its message handlers.
inline constexpr std::string_view kFramesWorld = "qel-frames";
inline constexpr std::string_view kFramesHandler = "qelFrames";
inline constexpr std::string_view kRelayHandler = "qelIpc";
// The function the runtime's web process module gives that world: the relay's
// way to the command channel, before the handler.
inline constexpr std::string_view kChannelFunction = "qelChannel";
// WebKit's feature that gives the top frame's world `navigation` and its
// `navigate` event, which the frame hints listen to.
inline constexpr std::string_view kNavigationFeature = "NavigationAPI";

// The page bridge (qel/fw/page_bridge.h) with this runtime's command host.
std::string bridge_script(std::string_view invoke_key);

// The bridge's relay, in the isolated world of every frame: takes the calls of
// its own document's bridge and sends them, with the frame's origin as this
// world reads it and the invoke key, through kChannelFunction when the module
// gave it one that is connected, else to kRelayHandler.
std::string relay_script(std::string_view invoke_key);

// Runs in the isolated world of every frame and reports, before they happen,
// the navigations it can foresee (see frame_classifier.h).
std::string frame_hints_script();

}  // namespace qel::fw::gtk
