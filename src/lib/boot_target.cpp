/*
 * Decides which URL the main window boots into. An environment override, trimmed of Unicode white
 * space, replaces the configured URL. The candidate must then pass a strict https origin test
 * against kAllowedHosts. For the staging host, protection-bypass query pairs from a second
 * variable are added.
 */
#include "qel/shell/boot_target.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel/base/utf8.h"
#include "qel/fw/os.h"

namespace qel {

namespace {

constexpr std::string_view kAppUrlVar = "QEL_APP_URL";
constexpr std::string_view kBypassVar = "QEL_VERCEL_BYPASS";
constexpr std::string_view kBypassKey = "x-vercel-protection-bypass";
constexpr std::string_view kBypassCookieKey = "x-vercel-set-bypass-cookie";

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool passes_origin_test(const web::Url& url) {
  if (!url.has_host()) return false;
  if (url.scheme() != "https") return false;
  if (!is_allowed_host(*url.serialized_host())) return false;
  if (url.port_number().has_value()) return false;
  if (!url.username().empty()) return false;
  return url.password().empty();
}

// Appends the pairs the way the form-urlencoded serializer would, leaving the
// existing query exactly as it is.
web::Url with_bypass_pairs(const web::Url& url, const std::string& bypass) {
  std::string pairs = web::form_urlencoded_serialize(
      {{std::string(kBypassKey), bypass}, {std::string(kBypassCookieKey), "true"}});
  const std::optional<std::string>& query = url.query();
  // An existing query "a=1" becomes "a=1&" plus the pairs; an absent or empty query is replaced by
  // the pairs alone.
  if (query && !query->empty()) return url.with_query(*query + "&" + pairs);
  return url.with_query(std::move(pairs));
}

}  // namespace

bool is_allowed_host(std::string_view host) {
  for (std::string_view allowed : kAllowedHosts)
    if (host == allowed) return true;
  return false;
}

std::string_view to_text(BootUrlError error) {
  switch (error) {
    case BootUrlError::InvalidUrl:
      return "invalid URL";
    case BootUrlError::OriginNotAllowed:
      return "origin not allowed";
  }
  // Reached only for a value outside the enum, which falls back to the stricter wording.
  return "origin not allowed";
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_at(text, 0);
    // Trimming stops at the first byte that does not decode, so invalid UTF-8 is never cut away.
    if (!step.code_point || !is_white_space(*step.code_point)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
    const Utf8Step step = decode_utf8_at(text, start);
    if (!step.code_point || step.length != text.size() - start || !is_white_space(*step.code_point))
      break;
    text.remove_suffix(step.length);
  }
  return text;
}

Expected<web::Url, BootUrlError> resolve_boot_target(const web::Url& configured) {
  web::Url candidate = configured;
  if (std::optional<std::string> value = fw::read_env_var(kAppUrlVar)) {
    const std::string_view trimmed = trim_white_space(*value);
    // A variable that is empty or only white space falls back to the configured URL, but one that
    // fails to parse is an error rather than a fallback.
    if (!trimmed.empty()) {
      std::optional<web::Url> parsed = web::Url::parse(trimmed);
      if (!parsed) return unexpected(BootUrlError::InvalidUrl);
      candidate = std::move(*parsed);
    }
  }
  if (!passes_origin_test(candidate)) return unexpected(BootUrlError::OriginNotAllowed);

  if (*candidate.serialized_host() == kStagingHost) {
    std::optional<std::string> bypass = fw::read_env_var(kBypassVar);
    // An empty bypass value adds nothing, leaving the staging URL as it is.
    if (bypass && !bypass->empty()) candidate = with_bypass_pairs(candidate, *bypass);
  }
  return candidate;
}

}  // namespace qel
