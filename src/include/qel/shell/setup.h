// Start-up and the setup step.
#pragma once

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/context.h"
#include "qel/shell/smoke_log.h"

namespace qel {

inline constexpr std::string_view kSmokeLogVar = "QEL_SMOKE_LOG";
inline constexpr std::string_view kHiddenArg = "--hidden";
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// What builds the application context on the context thread; a failure is
// an exception. The program's is the compiled-in configuration's.
using ContextBuilder = fw::AppContext (*)();
fw::AppContext build_compiled_context();

// Builds the context on its own thread, opens the smoke log, registers the
// plugins, builds the application and runs the event loop. Never returns.
[[noreturn]] void run(ContextBuilder build_context = &build_compiled_context);

// The setup step: the boot target, the main window with its page scripts and
// hooks, the menu, the tray icon and the background threads.
Status setup(const ShellHandles& handles, const fw::AppHandle& app);

}  // namespace qel
