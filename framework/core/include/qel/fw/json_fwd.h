// The framework's JSON type by name only, for headers that pass it by pointer
// or reference or declare functions with it; qel/fw/json.h defines it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qel::fw {

using Json = nlohmann::json;

}  // namespace qel::fw
