// The GTK 3 + WebKitGTK 4.1 runtime: what velmarot installs with set_runtime().
#pragma once

#include <memory>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/platform.h"
#include "qel/fw/runtime.h"

namespace qel::fw::gtk {

// os "linux"; the local asset host qel://localhost; the command host
// qel-ipc://localhost.
PlatformValues linux_platform_values();

// Opens the display (GTK) on the calling thread, which becomes the main
// thread. Fails when there is no display to open. `program_name` (the
// application identifier) names the program to the desktop from the first
// window on: program name and window class.
Result<std::unique_ptr<Runtime>> create_runtime(std::string_view program_name = {});

}  // namespace qel::fw::gtk
