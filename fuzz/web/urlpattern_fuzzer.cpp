// libFuzzer target: compiling a URL pattern (from a constructor string or as one component)
// never crashes, and neither does testing a compiled pattern.
#include <cstdint>
#include <string>
#include <string_view>

#include "qel/web/urlpattern.h"

namespace {

void exercise(const qel::web::UrlPattern& pattern, const std::string& text) {
  (void)pattern.test(std::string("https://h.example/a/b?c=d#e"));
  (void)pattern.test(text, std::string("https://h.example/base/"));
  (void)pattern.exec(qel::web::UrlPatternInit{.pathname = text});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto pattern = qel::web::UrlPattern::create(text)) exercise(*pattern, text);
  if (auto pattern = qel::web::UrlPattern::create(text, std::string("https://h.example/")))
    exercise(*pattern, text);
  if (auto pattern = qel::web::UrlPattern::create(qel::web::UrlPatternInit{.pathname = text}))
    exercise(*pattern, text);
  if (auto pattern = qel::web::UrlPattern::create(qel::web::UrlPatternInit{.hostname = text}))
    exercise(*pattern, text);
  (void)qel::web::parse_constructor_string(text);
  return 0;
}
