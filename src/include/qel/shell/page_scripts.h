// The two page scripts of the main web view and the JSON string literals they
// are built with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel/web/url.h"

namespace qel {

// A JSON string literal, as the JSON library writes it: quote and backslash
// escaped, the short escapes for \b \t \n \f \r, \u00xx for other controls;
// everything else as it is.
std::string json_string(std::string_view text);

// Defines the frozen `__QEL_BOOT__ = {target}` on documents of the local asset
// host (its scheme and host are the runtime's).
std::string boot_target_script(const web::Url& target, std::string_view asset_scheme,
                               std::string_view asset_host);

// Defines the read-only `__QEL_APP__ = {version, platform}` on https pages of
// `hosts` without a port, or of `trusted_origin` when one is given.
std::string app_info_script(std::span<const std::string_view> hosts,
                            const std::optional<web::Origin>& trusted_origin,
                            std::string_view version, std::string_view os_name);

}  // namespace qel
