// velmarot: the system on the runtime the build chose (QEL_RUNTIME).
#include <cstdio>
#include <memory>

#include "qel/config/deployment.h"
#include "qel/fw/os.h"
#include "qel/fw/runtime.h"
#include "qel/shell/entry.h"

int main(int argc, char** argv) {
  qel::fw::set_command_line(argc, argv);
  qel::Result<std::unique_ptr<qel::fw::Runtime>> runtime =
      qel::fw::create_program_runtime(qel::config::kIdentifier);
  if (!runtime) {
    std::fprintf(stderr, "velmarot: %s\n", runtime.error().c_str());
    return 1;
  }
  // The runtime lives as long as the process: program_entry ends it.
  qel::fw::set_runtime(std::move(runtime).value().release());
  qel::program_entry();
}
