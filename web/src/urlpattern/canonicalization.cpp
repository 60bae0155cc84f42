// The encoding callbacks: https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks

#include "urlpattern/canonicalization.h"

#include "qel/web/url.h"
#include "unicode.h"
#include "url/parser.h"

namespace qel::web::urlpattern {

using namespace unicode;

namespace {

// https://urlpattern.spec.whatwg.org/#create-a-dummy-url
Url create_a_dummy_url() {
  // 1. Let dummyInput be "https://dummy.invalid/".
  // 2. Return the result of running the basic URL parser on dummyInput.
  static const Url dummy = *Url::parse("https://dummy.invalid/");
  return dummy;
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Result<std::string> canonicalize_a_protocol(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let parseResult be the result of running the basic URL parser given value followed by
  //    "://dummy.invalid/".
  auto parse_result = Url::parse(std::string(value) + "://dummy.invalid/");
  // 3. If parseResult is failure, then throw a TypeError.
  if (!parse_result) return fail("invalid protocol \"" + std::string(value) + "\"");
  // 4. Return parseResult's scheme.
  return parse_result->scheme();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
Result<std::string> canonicalize_a_username(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set the username given dummyURL and value.
  UrlParser::set_the_username(dummy_url, value);
  // 4. Return dummyURL's username.
  return dummy_url.username();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Result<std::string> canonicalize_a_password(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set the password given dummyURL and value.
  UrlParser::set_the_password(dummy_url, value);
  // 4. Return dummyURL's password.
  return dummy_url.password();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Result<std::string> canonicalize_a_hostname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Let parseResult be the result of running the basic URL parser given value with dummyURL
  //    as url and hostname state as state override.
  // 4. If parseResult is failure, then throw a TypeError.
  if (!UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::Hostname))
    return fail("invalid hostname \"" + std::string(value) + "\"");
  // 5. Return dummyURL's host, serialized, or empty string if it is null.
  return dummy_url.hostname();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Result<std::string> canonicalize_an_ipv6_hostname(std::string_view value) {
  // 1. Let result be the empty string.
  std::string result;
  // 2. For each code point in value interpreted as a list of code points:
  for (char c : value) {
    // 1. If all of the following are true: code point is not an ASCII hex digit; not U+005B ([);
    //    not U+005D (]); and not U+003A (:); then throw a TypeError.
    const auto code_point = static_cast<unsigned char>(c);
    if (!is_ascii_hex_digit(code_point) && c != '[' && c != ']' && c != ':')
      return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
    // 2. Append the result of running ASCII lowercase given code point to the end of result.
    result.push_back(static_cast<char>(ascii_lowercase(code_point)));
  }
  // 3. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Result<std::string> canonicalize_a_port(std::string_view port_value,
                                        std::optional<std::string_view> protocol_value) {
  // 1. If portValue is the empty string, return portValue.
  if (port_value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. If protocolValue was given, then set dummyURL's scheme to protocolValue.
  if (protocol_value) UrlParser::set_scheme(dummy_url, std::string(*protocol_value));
  // 4. Let parseResult be the result of running basic URL parser given portValue with dummyURL
  //    as url and port state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!UrlParser::basic_url_parse(port_value, dummy_url, UrlParser::State::Port))
    return fail("invalid port \"" + std::string(port_value) + "\"");
  // 6. Return dummyURL's port, serialized, or empty string if it is null.
  return dummy_url.port();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Result<std::string> canonicalize_a_pathname(std::string_view value) {
  // 1. If value is the empty string, then return value.
  if (value.empty()) return std::string();
  // 2. Let leading slash be true if the first code point in value is U+002F (/) and otherwise
  //    false.
  const bool leading_slash = value.front() == '/';
  // 3. Let modified value be "/-" if leading slash is false and otherwise the empty string.
  std::string modified_value = leading_slash ? "" : "/-";
  // 4. Append value to the end of modified value.
  modified_value += value;
  // 5. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 6. Empty dummyURL's path.
  UrlParser::empty_path(dummy_url);
  // 7. Run basic URL parser given modified value with dummyURL as url and path start state as
  //    state override.
  (void)UrlParser::basic_url_parse(modified_value, dummy_url, UrlParser::State::PathStart);
  // 8. Let result be the result of URL path serializing dummyURL.
  std::string result = dummy_url.pathname();
  // 9. If leading slash is false, then set result to the code point substring from 2 to the end
  //    of the string within result.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  // 10. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Result<std::string> canonicalize_an_opaque_pathname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set dummyURL's path to the empty string.
  UrlParser::set_opaque_path(dummy_url, std::string());
  // 4. Let parseResult be the result of running URL parsing given value with dummyURL as url and
  //    opaque path state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::OpaquePath))
    return fail("invalid pathname \"" + std::string(value) + "\"");
  // 6. Return the result of URL path serializing dummyURL.
  return dummy_url.pathname();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Result<std::string> canonicalize_a_search(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  // 3. Set dummyURL's query to the empty string.
  Url dummy_url = create_a_dummy_url().with_query(std::string());
  // 4. Run basic URL parser given value with dummyURL as url and query state as state override.
  (void)UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::Query);
  // 5. Return dummyURL's query.
  return dummy_url.query().value_or(std::string());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Result<std::string> canonicalize_a_hash(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set dummyURL's fragment to the empty string.
  UrlParser::set_fragment(dummy_url, std::string());
  // 4. Run basic URL parser given value with dummyURL as url and fragment state as state
  //    override.
  (void)UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::Fragment);
  // 5. Return dummyURL's fragment.
  return dummy_url.fragment().value_or(std::string());
}

Result<std::string> canonicalize_a_port_callback(std::string_view value) {
  return canonicalize_a_port(value, std::nullopt);
}

}  // namespace qel::web::urlpattern
