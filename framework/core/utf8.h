// Well-formed UTF-8, as environment values must be to count as text.
#pragma once

#include <string_view>

namespace qel::fw::detail {

// No overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

}  // namespace qel::fw::detail
