#include "qel/web/glob.h"

#include <fnmatch.h>

namespace qel::web {

std::optional<Glob> Glob::create(std::string_view pattern) {
  // fnmatch reads C strings: an embedded NUL would silently cut the pattern short.
  if (pattern.find('\0') != std::string_view::npos) return std::nullopt;
  Glob glob;
  glob.pattern_ = std::string(pattern);
  // fnmatch reports a malformed pattern as a value other than 0 and FNM_NOMATCH.
  const int probe = fnmatch(glob.pattern_.c_str(), "", 0);
  if (probe != 0 && probe != FNM_NOMATCH) return std::nullopt;
  return glob;
}

bool Glob::matches(std::string_view text) const {
  if (text.find('\0') != std::string_view::npos) return false;
  // Flags 0: "*" and "?" match "/" and a leading ".", and matching is case-sensitive.
  return fnmatch(pattern_.c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace qel::web
