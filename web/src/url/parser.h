// The basic URL parser with its state override, for the URL Pattern
// canonicalization callbacks. Private to qel_web.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel/web/url.h"

namespace qel::web {

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme);
// https://url.spec.whatwg.org/#default-port
std::optional<uint16_t> default_port(std::string_view scheme);

class UrlParser {
 public:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  class StateMachine;

  // https://url.spec.whatwg.org/#concept-basic-url-parser without url and state override.
  static std::optional<Url> basic_url_parse(std::string_view input, const Url* base);

  // The same with url and state override given. False when the parser returned failure.
  static bool basic_url_parse(std::string_view input, Url& url, State state_override);

  // https://url.spec.whatwg.org/#set-the-username
  static void set_the_username(Url& url, std::string_view username);
  // https://url.spec.whatwg.org/#set-the-password
  static void set_the_password(Url& url, std::string_view password);

  // Direct record edits for the URL Pattern canonicalization's dummy URL.
  static void set_scheme(Url& url, std::string scheme) { url.scheme_ = std::move(scheme); }
  static void empty_path(Url& url) {
    url.path_.clear();
    url.opaque_path_.reset();
  }
  static void set_fragment(Url& url, std::string fragment) { url.fragment_ = std::move(fragment); }
  static void set_opaque_path(Url& url, std::string path) {
    url.path_.clear();
    url.opaque_path_ = std::move(path);
  }
};

}  // namespace qel::web
