// Hosts: https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)
// Private to qel_web.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::web {

// https://url.spec.whatwg.org/#concept-host-parser
// The host comes back serialized (https://url.spec.whatwg.org/#concept-host-serializer): the
// URL record keeps only that form.
std::optional<std::string> host_parse(std::u32string_view input, bool is_opaque);

}  // namespace qel::web
