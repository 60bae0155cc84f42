// A small XML 1.0 well-formedness check, as a desktop's notification service
// applies to a notification document before showing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::fw::sim {

// Nothing when `document` is well-formed; otherwise what is wrong.
std::optional<std::string> xml_well_formedness_error(std::string_view document);

}  // namespace qel::fw::sim
