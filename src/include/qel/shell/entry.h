// The program's entry.
#pragma once

namespace qel {

// Calls run(), which never returns: the process ends inside the event loop or
// through one of the start-up ends.
[[noreturn]] void program_entry();

}  // namespace qel
