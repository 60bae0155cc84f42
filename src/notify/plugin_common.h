// What the qel-app and qel-push plugins share: the window they address and the
// setup step that ignores its settings. Their arguments are taken with
// fw::CommandArgs.
#pragma once

#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/json.h"
#include "qel/shell/main_window.h"

namespace qel {

// Window operations are best effort: their failures change nothing for the page.
inline void ignore(const Status& /*status*/) {}

// Drops the application handle and the settings entry and succeeds.
Status noop_plugin_setup(const fw::AppHandle& app, const fw::Json* settings);

}  // namespace qel
