// Components: https://urlpattern.spec.whatwg.org/#component
// Private to qel_web.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/web/urlpattern.h"
#include "regexp.h"
#include "urlpattern/pattern_parser.h"

namespace qel::web {

// https://urlpattern.spec.whatwg.org/#url-pattern
struct UrlPattern::Impl {
  // https://urlpattern.spec.whatwg.org/#component
  struct Component {
    std::string pattern_string;
    RegExp regular_expression;
    std::vector<std::string> group_name_list;
    bool has_regexp_groups = false;
    std::vector<bool> empty_capture_is_undefined;
    // OPTIMIZATION: the empty pattern, the lone "*" and case-sensitive fixed text match
    // without a regular expression, and none is compiled for them: the usual origin patterns
    // never start the regular expression engine.
    enum class Shortcut { None, Empty, FullWildcard, Fixed } shortcut = Shortcut::None;
    std::string fixed_text;  // Shortcut::Fixed: the whole text to match

    // RegExpBuiltinExec(regular expression, input).
    std::optional<std::vector<std::optional<std::string>>> exec(const std::string& input) const;
  };

  Component protocol_component;
  Component username_component;
  Component password_component;
  Component hostname_component;
  Component port_component;
  Component pathname_component;
  Component search_component;
  Component hash_component;
};

}  // namespace qel::web

namespace qel::web::urlpattern {

using Component = UrlPattern::Impl::Component;

// https://urlpattern.spec.whatwg.org/#compile-a-component
Result<Component> compile_a_component(std::string_view input,
                                      const EncodingCallback& encoding_callback,
                                      const Options& options);

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool protocol_component_matches_a_special_scheme(const Component& protocol_component);

}  // namespace qel::web::urlpattern
