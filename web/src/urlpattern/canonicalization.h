// The encoding callbacks: https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks
// Private to qel_web.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel/base/expected.h"

namespace qel::web::urlpattern {

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Result<std::string> canonicalize_a_protocol(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
Result<std::string> canonicalize_a_username(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Result<std::string> canonicalize_a_password(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Result<std::string> canonicalize_a_hostname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Result<std::string> canonicalize_an_ipv6_hostname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Result<std::string> canonicalize_a_port(std::string_view port_value,
                                        std::optional<std::string_view> protocol_value);
// The same without a protocol value, as an encoding callback.
Result<std::string> canonicalize_a_port_callback(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Result<std::string> canonicalize_a_pathname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Result<std::string> canonicalize_an_opaque_pathname(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Result<std::string> canonicalize_a_search(std::string_view value);
// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Result<std::string> canonicalize_a_hash(std::string_view value);

}  // namespace qel::web::urlpattern
