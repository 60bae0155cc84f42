// The WHATWG URL Pattern Standard, step by step: https://urlpattern.spec.whatwg.org/
//
// A thrown TypeError is an error value here; its text says what was wrong. This file creates a
// URL pattern; the algorithms it runs have a file each beside it.

#include "qel/web/urlpattern.h"

#include "unicode.h"
#include "url/parser.h"
#include "urlpattern/canonicalization.h"
#include "urlpattern/component.h"
#include "urlpattern/init.h"

namespace qel::web {

using namespace unicode;
using namespace urlpattern;

namespace {

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_an_ipv6_address(std::string_view input) {
  // 1. If input's code point length is less than 2, then return false.
  // 2. Let input code points be input interpreted as a list of code points.
  const std::u32string input_code_points = utf8_decode_without_bom(input);
  if (input_code_points.size() < 2) return false;
  // 3. If input code points[0] is U+005B ([), then return true.
  if (input_code_points[0] == '[') return true;
  // 4. If input code points[0] is U+007B ({) and input code points[1] is U+005B ([), then return
  //    true.
  if (input_code_points[0] == '{' && input_code_points[1] == '[') return true;
  // 5. If input code points[0] is U+005C (\) and input code points[1] is U+005B ([), then return
  //    true.
  if (input_code_points[0] == '\\' && input_code_points[1] == '[') return true;
  // 6. Return false.
  return false;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#url-pattern-create
Result<UrlPattern> UrlPattern::create(const UrlPatternInput& input,
                                      std::optional<std::string> base_url,
                                      UrlPatternOptions options) {
  // 1. Let init be null.
  UrlPatternInit init;
  if (const auto* input_string = std::get_if<std::string>(&input)) {
    // 2. If input is a scalar value string then:
    // 1. Set init to the result of running parse a constructor string given input.
    QEL_TRY_ASSIGN(init, parse_constructor_string(*input_string));
    // 2. If baseURL is null and init["protocol"] does not exist, then throw a TypeError.
    if (!base_url && !init.protocol)
      return fail("a relative pattern \"" + *input_string + "\" needs a base URL");
    // 3. If baseURL is not null, set init["baseURL"] to baseURL.
    if (base_url) init.base_url = base_url;
  } else {
    // 3. Otherwise:
    // 1. Assert: input is a URLPatternInit.
    // 2. If baseURL is not null, then throw a TypeError.
    if (base_url) return fail("a base URL is not allowed with a URLPatternInit input");
    // 3. Set init to input.
    init = std::get<UrlPatternInit>(input);
  }
  // 4. Let processedInit be the result of process a URLPatternInit given init, "pattern", null,
  //    null, null, null, null, null, null, and null.
  QEL_TRY_ASSIGN(UrlPatternInit processed_init, process_a_urlpatterninit(init, InitType::Pattern));
  // 5. For each componentName of « "protocol", "username", "password", "hostname", "port",
  //    "pathname", "search", "hash" »: if processedInit[componentName] does not exist, then set
  //    processedInit[componentName] to "*".
  for (auto* component : {&processed_init.protocol, &processed_init.username,
                          &processed_init.password, &processed_init.hostname, &processed_init.port,
                          &processed_init.pathname, &processed_init.search, &processed_init.hash}) {
    if (!*component) *component = "*";
  }
  // 6. If processedInit["protocol"] is a special scheme and processedInit["port"] is a string
  //    which represents its corresponding default port in radix-10 using ASCII digits then set
  //    processedInit["port"] to the empty string.
  if (is_special_scheme(*processed_init.protocol)) {
    const auto port = default_port(*processed_init.protocol);
    if (port && *processed_init.port == std::to_string(*port)) processed_init.port = std::string();
  }
  // 7. Let urlPattern be a new URL pattern.
  auto url_pattern = std::make_shared<Impl>();
  // 8. Set urlPattern's protocol component to the result of compiling a component given
  //    processedInit["protocol"], canonicalize a protocol, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->protocol_component,
      compile_a_component(*processed_init.protocol, canonicalize_a_protocol, default_options()));
  // 9. Set urlPattern's username component ... canonicalize a username, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->username_component,
      compile_a_component(*processed_init.username, canonicalize_a_username, default_options()));
  // 10. Set urlPattern's password component ... canonicalize a password, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->password_component,
      compile_a_component(*processed_init.password, canonicalize_a_password, default_options()));
  if (hostname_pattern_is_an_ipv6_address(*processed_init.hostname)) {
    // 11. If the result running hostname pattern is an IPv6 address given
    //     processedInit["hostname"] is true, then set urlPattern's hostname component to the
    //     result of compiling a component given processedInit["hostname"], canonicalize an IPv6
    //     hostname, and hostname options.
    QEL_TRY_ASSIGN(url_pattern->hostname_component,
                   compile_a_component(*processed_init.hostname, canonicalize_an_ipv6_hostname,
                                       hostname_options()));
  } else {
    // 12. Otherwise, ... canonicalize a hostname, and hostname options.
    QEL_TRY_ASSIGN(
        url_pattern->hostname_component,
        compile_a_component(*processed_init.hostname, canonicalize_a_hostname, hostname_options()));
  }
  // 13. Set urlPattern's port component ... canonicalize a port, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->port_component,
      compile_a_component(*processed_init.port, canonicalize_a_port_callback, default_options()));
  // 14. Let compileOptions be a copy of the default options with the ignore case property set to
  //     options["ignoreCase"].
  const IgnoreCase ignore_case = options.ignore_case ? IgnoreCase::Yes : IgnoreCase::No;
  Options compile_options = default_options();
  compile_options.ignore_case = ignore_case;
  if (protocol_component_matches_a_special_scheme(url_pattern->protocol_component)) {
    // 15. If the result of running protocol component matches a special scheme given
    //     urlPattern's protocol component is true, then:
    // 1. Let pathCompileOptions be copy of the pathname options with the ignore case property
    //    set to options["ignoreCase"].
    Options path_compile_options = pathname_options();
    path_compile_options.ignore_case = ignore_case;
    // 2. Set urlPattern's pathname component to the result of compiling a component given
    //    processedInit["pathname"], canonicalize a pathname, and pathCompileOptions.
    QEL_TRY_ASSIGN(url_pattern->pathname_component,
                   compile_a_component(*processed_init.pathname, canonicalize_a_pathname,
                                       path_compile_options));
  } else {
    // 16. Otherwise set urlPattern's pathname component to the result of compiling a component
    //     given processedInit["pathname"], canonicalize an opaque pathname, and compileOptions.
    QEL_TRY_ASSIGN(url_pattern->pathname_component,
                   compile_a_component(*processed_init.pathname, canonicalize_an_opaque_pathname,
                                       compile_options));
  }
  // 17. Set urlPattern's search component ... canonicalize a search, and compileOptions.
  QEL_TRY_ASSIGN(
      url_pattern->search_component,
      compile_a_component(*processed_init.search, canonicalize_a_search, compile_options));
  // 18. Set urlPattern's hash component ... canonicalize a hash, and compileOptions.
  QEL_TRY_ASSIGN(url_pattern->hash_component,
                 compile_a_component(*processed_init.hash, canonicalize_a_hash, compile_options));
  // 19. Return urlPattern.
  UrlPattern pattern;
  pattern.impl_ = std::move(url_pattern);
  return pattern;
}

const std::string& UrlPattern::protocol() const {
  return impl_->protocol_component.pattern_string;
}
const std::string& UrlPattern::username() const {
  return impl_->username_component.pattern_string;
}
const std::string& UrlPattern::password() const {
  return impl_->password_component.pattern_string;
}
const std::string& UrlPattern::hostname() const {
  return impl_->hostname_component.pattern_string;
}
const std::string& UrlPattern::port() const {
  return impl_->port_component.pattern_string;
}
const std::string& UrlPattern::pathname() const {
  return impl_->pathname_component.pattern_string;
}
const std::string& UrlPattern::search() const {
  return impl_->search_component.pattern_string;
}
const std::string& UrlPattern::hash() const {
  return impl_->hash_component.pattern_string;
}

// https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups
bool UrlPattern::has_regexp_groups() const {
  // 1-8. If any component's has regexp groups is true, then return true.
  // 9. Return false.
  for (const Component* component :
       {&impl_->protocol_component, &impl_->username_component, &impl_->password_component,
        &impl_->hostname_component, &impl_->port_component, &impl_->pathname_component,
        &impl_->search_component, &impl_->hash_component}) {
    if (component->has_regexp_groups) return true;
  }
  return false;
}

}  // namespace qel::web
