// The push plugin "qel-push": its commands check their arguments and answer
// "unsupported" on this platform.
#pragma once

#include "qel/fw/app.h"

namespace qel {

fw::Plugin push_plugin();

}  // namespace qel
