// The label of the program's one window, which the shell and its plugins address.
#pragma once

#include <string_view>

namespace qel {

inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace qel
