// The request payload that each qel-push command hands to the platform.
#pragma once

#include <optional>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/invoke.h"
#include "qel/fw/json.h"

namespace qel {

// Nothing when `command` is not one of the seven; else the payload, or the
// argument failure of the first argument that is missing or of the wrong type.
std::optional<Result<fw::Json>> build_push_payload(std::string_view command,
                                                   const fw::IpcPayload& body);

}  // namespace qel
