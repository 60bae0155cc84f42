// The JSON value type of the framework: command arguments and replies, plugin
// settings, scope lists.
#pragma once

#include <nlohmann/json.hpp>

namespace qel::fw {

using Json = nlohmann::json;

}  // namespace qel::fw
