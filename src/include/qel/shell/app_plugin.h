// The application plugin "qel-app": notifications, attention, focus,
// autostart and the update answers.
#pragma once

#include "qel/fw/app.h"

namespace qel {

fw::Plugin app_plugin();

}  // namespace qel
