/*
 * Builds two self-invoking JavaScript snippets by joining fixed text with values. Target hrefs,
 * host names, the origin, the version and the OS name go through json_string and land as JSON
 * string literals, while asset_scheme and asset_host are inserted as given between single quotes.
 * Each script tests the page's location before defining a frozen global.
 */
#include "qel/shell/page_scripts.h"

#include <nlohmann/json.hpp>

namespace qel {

std::string json_string(std::string_view text) {
  // Ill-formed UTF-8 (never in a URL or a host name) becomes U+FFFD instead of an exception.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string boot_target_script(const web::Url& target, std::string_view asset_scheme,
                               std::string_view asset_host) {
  std::string script =
      "(() => { const bootUrl = new URL(location.href); if (bootUrl.protocol === '";
  script += asset_scheme;
  script += ":' && bootUrl.hostname === '";
  script += asset_host;
  // Any port or credentials on the asset URL leave __QEL_BOOT__ undefined.
  script +=
      "' && !bootUrl.port && !bootUrl.username && !bootUrl.password) { window.__QEL_BOOT__ = "
      "Object.freeze({ target: ";
  script += json_string(target.href());
  script += " }); } })();";
  return script;
}

std::string app_info_script(std::span<const std::string_view> hosts,
                            const std::optional<web::Origin>& trusted_origin,
                            std::string_view version, std::string_view os_name) {
  std::string host_list = "[";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) host_list += ",";
    host_list += json_string(hosts[i]);
  }
  host_list += "]";
  // Without a trusted origin, the literal null makes "null !== null && ..." false, so only the
  // host list can grant access.
  const std::string origin =
      trusted_origin ? json_string(trusted_origin->ascii_serialization()) : "null";

  std::string script =
      "(() => { const allowed = (location.protocol === 'https:' && !location.port && ";
  script += host_list;
  script += ".includes(location.hostname)) || (";
  script += origin;
  script += " !== null && location.origin === ";
  script += origin;
  // The property has no getter or writable flag, so it is read-only, and configurable false stops
  // the page from redefining or deleting it.
  script +=
      "); if (allowed) Object.defineProperty(window, '__QEL_APP__', { value: "
      "Object.freeze({version:";
  script += json_string(version);
  script += ",platform:";
  script += json_string(os_name);
  script += "}), configurable: false }); })();";
  return script;
}

}  // namespace qel
