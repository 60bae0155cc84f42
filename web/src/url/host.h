// Hosts: https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)
// Private to qel_web.
#pragma once

#include <string>
#include <string_view>

namespace qel::web {

// https://url.spec.whatwg.org/#concept-host-parser over well-formed UTF-8. The host is
// appended to output serialized (https://url.spec.whatwg.org/#concept-host-serializer), the
// only form the URL record keeps; on failure, false and output is as it was.
bool host_parse(std::string_view input, bool is_opaque, std::string& output);

}  // namespace qel::web
