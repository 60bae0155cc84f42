// Matching: https://urlpattern.spec.whatwg.org/#url-pattern-match

#include "qel/web/url.h"
#include "qel/web/urlpattern.h"
#include "urlpattern/component.h"
#include "urlpattern/init.h"

namespace qel::web {

using namespace urlpattern;

namespace {

// https://urlpattern.spec.whatwg.org/#create-a-component-match-result
UrlPatternComponentResult create_a_component_match_result(
    const Component& component, std::string input,
    const std::vector<std::optional<std::string>>& exec_result) {
  // 1. Let result be a new URLPatternComponentResult.
  UrlPatternComponentResult result;
  // 2. Set result["input"] to input.
  result.input = std::move(input);
  // 3. Let groups be a record<USVString, (USVString or undefined)>.
  // 4. Let index be 1.
  // 5. While index is less than or equal to component's group name list's size:
  for (size_t index = 1; index <= component.group_name_list.size(); ++index) {
    // 1. Let name be component's group name list[index − 1].
    // 2. Let value be Get(execResult, ToString(index)).
    // 3. Set groups[name] to value.
    std::optional<std::string> value;
    if (index <= exec_result.size()) value = exec_result[index - 1];
    if (value && value->empty() && component.empty_capture_is_undefined[index - 1]) value.reset();
    result.groups.emplace_back(component.group_name_list[index - 1], std::move(value));
  }
  // 6. Set result["groups"] to groups.
  // 7. Return result.
  return result;
}

// The component strings that a match runs against.
struct MatchComponents {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// https://urlpattern.spec.whatwg.org/#url-pattern-match, from step 19 on: the regular
// expressions against the component strings.
std::optional<UrlPatternResult> match_components(const UrlPattern::Impl& url_pattern,
                                                 MatchComponents components,
                                                 std::vector<UrlPatternInput> inputs) {
  struct Run {
    const Component& component;
    std::string& input;
    UrlPatternComponentResult UrlPatternResult::*result;
  };
  const Run runs[] = {
      {url_pattern.protocol_component, components.protocol, &UrlPatternResult::protocol},
      {url_pattern.username_component, components.username, &UrlPatternResult::username},
      {url_pattern.password_component, components.password, &UrlPatternResult::password},
      {url_pattern.hostname_component, components.hostname, &UrlPatternResult::hostname},
      {url_pattern.port_component, components.port, &UrlPatternResult::port},
      {url_pattern.pathname_component, components.pathname, &UrlPatternResult::pathname},
      {url_pattern.search_component, components.search, &UrlPatternResult::search},
      {url_pattern.hash_component, components.hash, &UrlPatternResult::hash},
  };
  // 19-26. Let protocolExecResult ... hashExecResult be RegExpBuiltinExec(component's regular
  //        expression, component string).
  std::vector<std::vector<std::optional<std::string>>> exec_results;
  exec_results.reserve(std::size(runs));
  for (const Run& run : runs) {
    auto exec_result = run.component.exec(run.input);
    // 27. If any of them are null then return null.
    if (!exec_result) return std::nullopt;
    exec_results.push_back(std::move(*exec_result));
  }
  // 28. Let result be a new URLPatternResult.
  UrlPatternResult result;
  // 29. Set result["inputs"] to inputs.
  result.inputs = std::move(inputs);
  // 30-37. Set result[component] to the result of creating a component match result given the
  //        component, its string, and its exec result.
  for (size_t i = 0; i < std::size(runs); ++i) {
    result.*(runs[i].result) = create_a_component_match_result(
        runs[i].component, std::move(runs[i].input), exec_results[i]);
  }
  // 38. Return result.
  return result;
}

MatchComponents components_of(const Url& url) {
  // 13.3-10. Set protocol to url's scheme, username to url's username, ... hash to url's
  //          fragment or the empty string if the value is null.
  return {url.scheme(),
          url.username(),
          url.password(),
          url.hostname(),
          url.port(),
          url.pathname(),
          url.query().value_or(std::string()),
          url.fragment().value_or(std::string())};
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match for a URLPatternInput.
Result<std::optional<UrlPatternResult>> match(const UrlPattern::Impl& url_pattern,
                                              const UrlPatternInput& input,
                                              const std::optional<std::string>& base_url_string) {
  // 1-8. Let protocol, username, ... hash be the empty string.
  MatchComponents components;
  // 9. Let inputs be an empty list.
  std::vector<UrlPatternInput> inputs;
  // 11. Otherwise, append input to inputs.
  inputs.push_back(input);
  // 12. If input is a URLPatternInit then:
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    // 1. If baseURLString was given, throw a TypeError.
    if (base_url_string) return fail("a base URL is not allowed with a URLPatternInit input");
    // 2. Let applyResult be the result of process a URLPatternInit given input, "url", protocol,
    //    username, password, hostname, port, pathname, search, and hash. If this throws an
    //    exception, catch it, and return null.
    auto apply_result = process_a_urlpatterninit(*init, InitType::Url);
    if (!apply_result) return std::optional<UrlPatternResult>();
    // 3-10. Set protocol ... hash to applyResult[...].
    components = {apply_result->protocol.value_or(std::string()),
                  apply_result->username.value_or(std::string()),
                  apply_result->password.value_or(std::string()),
                  apply_result->hostname.value_or(std::string()),
                  apply_result->port.value_or(std::string()),
                  apply_result->pathname.value_or(std::string()),
                  apply_result->search.value_or(std::string()),
                  apply_result->hash.value_or(std::string())};
  } else {
    // 13. Otherwise:
    // 1. Let url be input.
    // 2. If input is a USVString:
    const std::string& input_string = std::get<std::string>(input);
    // 1. Let baseURL be null.
    std::optional<Url> base_url;
    // 2. If baseURLString was given, then:
    if (base_url_string) {
      // 1. Set baseURL to the result of running the basic URL parser on baseURLString.
      base_url = Url::parse(*base_url_string);
      // 2. If baseURL is failure, return null.
      if (!base_url) return std::optional<UrlPatternResult>();
      // 3. Append baseURLString to inputs.
      inputs.emplace_back(*base_url_string);
    }
    // 3. Set url to the result of running the basic URL parser on input with baseURL.
    auto url = Url::parse(input_string, base_url ? &*base_url : nullptr);
    // 4. If url is failure, return null.
    if (!url) return std::optional<UrlPatternResult>();
    // 3-10. Set protocol ... hash from url.
    components = components_of(*url);
  }
  return match_components(url_pattern, std::move(components), std::move(inputs));
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-test
Result<bool> UrlPattern::test(const UrlPatternInput& input,
                              std::optional<std::string> base_url) const {
  // 1. Let result be the result of match given this's associated URL pattern, input, and baseURL
  //    if given.
  QEL_TRY_ASSIGN(const auto result, match(*impl_, input, base_url));
  // 2. If result is null, return false.
  // 3. Return true.
  return result.has_value();
}

bool UrlPattern::test(const Url& url) const {
  // 10. If input is a URL, then append the serialization of input to inputs.
  return match_components(*impl_, components_of(url), {url.href()}).has_value();
}

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-exec
Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string> base_url) const {
  // 1. Return the result of match given this's associated URL pattern, input, and baseURL if
  //    given.
  return match(*impl_, input, base_url);
}

}  // namespace qel::web
