#include "qel/fw/acl.h"

namespace qel::fw {

Result<RemoteOriginPattern> RemoteOriginPattern::from_origin(std::string_view origin_text) {
  QEL_TRY_ASSIGN(web::UrlPatternInit init, web::parse_constructor_string(origin_text));

  // An origin names no port: the constructor string gives an empty one, which refuses every
  // explicit port.
  auto absent_or_empty = [](const std::optional<std::string>& component) {
    return !component.has_value() || component->empty();
  };
  if (absent_or_empty(init.search)) init.search = "*";
  if (absent_or_empty(init.hash)) init.hash = "*";
  if (absent_or_empty(init.pathname) || *init.pathname == "/") init.pathname = "*";

  QEL_TRY_ASSIGN(web::UrlPattern compiled, web::UrlPattern::create(init));
  RemoteOriginPattern pattern;
  pattern.pattern_ = std::make_shared<const web::UrlPattern>(std::move(compiled));
  pattern.origin_text_ = std::string(origin_text);
  return pattern;
}

bool RemoteOriginPattern::admits(const web::Url& url) const {
  return pattern_ != nullptr && pattern_->test(url);
}

}  // namespace qel::fw
