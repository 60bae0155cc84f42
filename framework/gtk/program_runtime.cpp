// The program's runtime when the build chose this one (QEL_RUNTIME=gtk).
#include "qel/fw/gtk/gtk_runtime.h"
#include "qel/fw/runtime.h"

namespace qel::fw {

Result<std::unique_ptr<Runtime>> create_program_runtime(std::string_view program_name) {
  return gtk::create_runtime(program_name);
}

}  // namespace qel::fw
