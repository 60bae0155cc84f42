// The boot target: where the boot page hands the main window over, and the
// two web hosts the application may live on.
#pragma once

#include <array>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/config/deployment.h"
#include "qel/shell/allowed_hosts.h"
#include "qel/web/url.h"

namespace qel {

// Production first, staging second.
inline constexpr std::array<std::string_view, 2> kAllowedHosts = {config::kProductionHost,
                                                                  config::kStagingHost};
inline constexpr std::string_view kStagingHost = kAllowedHosts[1];

enum class BootUrlError : uint8_t { InvalidUrl, OriginNotAllowed };
// "invalid URL", "origin not allowed".
std::string_view to_text(BootUrlError error);

inline constexpr std::string_view kBootUrlRejected = "QEL_APP_URL rejected: ";

// QEL_APP_URL (trimmed of Unicode white space; blank counts as unset) or the
// configured start URL, which must be https on an allowed host with no port
// and no credentials; a staging target gains the bypass pairs when
// QEL_VERCEL_BYPASS is set.
Expected<web::Url, BootUrlError> resolve_boot_target(const web::Url& configured);

// `text` without the characters of the Unicode White_Space property at both
// ends. `text` is UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace qel
