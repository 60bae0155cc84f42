// The JSON value type of the framework: command arguments and replies, plugin
// settings, scope lists.
#pragma once

#include <nlohmann/json.hpp>

#include "qel/fw/json_fwd.h"
