// The threads that setup starts: the native-wake loop and the smoke timers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "qel/fw/app.h"
#include "qel/shell/smoke_log.h"

namespace qel {

inline constexpr uint64_t kNativeWakeIntervalS = 45;
inline constexpr uint64_t kMaxSmokeDelayS = 600;
inline constexpr std::string_view kNativeWakeScript =
    "window.dispatchEvent(new Event('qel:native-wake'))";
inline constexpr std::string_view kSmokeCloseAfterVar = "QEL_SMOKE_CLOSE_AFTER_S";
inline constexpr std::string_view kSmokeExitAfterVar = "QEL_SMOKE_EXIT_AFTER_S";
inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread: ";

void start_native_wake(const fw::AppHandle& app);
void start_smoke_timers(const fw::AppHandle& app, const ShellHandles& handles);

// An unsigned decimal number exactly as written (one optional leading "+",
// digits only, at most 2^64 - 1), or nothing.
std::optional<uint64_t> parse_smoke_seconds(std::string_view text);

// Every 45 s while the main window is hidden, the page event
// "qel:native-wake"; ends when the main window is gone.
void native_wake_loop(const fw::AppHandle& app);
void smoke_close_timer(const fw::AppHandle& app, uint64_t seconds);
void smoke_exit_timer(const fw::AppHandle& app, const ShellHandles& handles, uint64_t seconds);

}  // namespace qel
