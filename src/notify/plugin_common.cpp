#include "plugin_common.h"

namespace qel {

Status noop_plugin_setup(const fw::AppHandle& /*app*/, const fw::Json* /*settings*/) {
  // Nothing on this platform reads the settings entry ("manifestUrl").
  return ok();
}

}  // namespace qel
