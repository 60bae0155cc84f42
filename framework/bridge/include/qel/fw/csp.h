// A runtime's change to a served content security policy: pages must reach
// the command host, so its origin joins the sources that govern fetch().
#pragma once

#include <string>
#include <string_view>

namespace qel::fw {

// `policy` with `source` in connect-src. Without connect-src, a default-src
// governs fetch(): a connect-src with its sources plus `source` is added, so
// nothing else is widened. Without either, fetch() is unrestricted and the
// policy stays as it is. Other directives keep their text.
std::string add_connect_source(std::string_view policy, std::string_view source);

}  // namespace qel::fw
