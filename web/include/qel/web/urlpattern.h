// WHATWG URL Pattern Standard.
// https://urlpattern.spec.whatwg.org/
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel/base/expected.h"
#include "qel/web/url.h"

namespace qel::web {

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterninit
struct UrlPatternInit {
  std::optional<std::string> protocol = std::nullopt;
  std::optional<std::string> username = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  std::optional<std::string> hostname = std::nullopt;
  std::optional<std::string> port = std::nullopt;
  std::optional<std::string> pathname = std::nullopt;
  std::optional<std::string> search = std::nullopt;
  std::optional<std::string> hash = std::nullopt;
  std::optional<std::string> base_url = std::nullopt;
};

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatternoptions
struct UrlPatternOptions {
  bool ignore_case = false;
};

using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatterncomponentresult
struct UrlPatternComponentResult {
  std::string input;
  // Group name to value, in the order of the pattern's groups; nullopt is undefined.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

// https://urlpattern.spec.whatwg.org/#dictdef-urlpatternresult
struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  // https://urlpattern.spec.whatwg.org/#url-pattern-create
  // The error is a TypeError's message.
  static Result<UrlPattern> create(const UrlPatternInput& input,
                                   std::optional<std::string> base_url = std::nullopt,
                                   UrlPatternOptions options = {});

  // https://urlpattern.spec.whatwg.org/#dom-urlpattern-test
  Result<bool> test(const UrlPatternInput& input,
                    std::optional<std::string> base_url = std::nullopt) const;
  // Test against an already parsed URL.
  bool test(const Url& url) const;
  // https://urlpattern.spec.whatwg.org/#dom-urlpattern-exec
  Result<std::optional<UrlPatternResult>> exec(
      const UrlPatternInput& input, std::optional<std::string> base_url = std::nullopt) const;

  // The components' pattern strings.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
// The constructor string as an init (no base URL).
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

}  // namespace qel::web
