// The allowed-host table's test, shared by the boot target and the toast click.
#pragma once

#include <string_view>

namespace qel {

// True when `host` is the production or the staging web host, byte for byte.
bool is_allowed_host(std::string_view host);

}  // namespace qel
