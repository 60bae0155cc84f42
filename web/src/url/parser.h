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

  // The same with url and state override given. False when the parser returned failure (url
  // is then as it was). The overrides are those of the URL Pattern canonicalization: Hostname,
  // Port, PathStart, OpaquePath, Query and Fragment.
  static bool basic_url_parse(std::string_view input, Url& url, State state_override);

  // https://url.spec.whatwg.org/#set-the-username
  static void set_the_username(Url& url, std::string_view username);
  // https://url.spec.whatwg.org/#set-the-password
  static void set_the_password(Url& url, std::string_view password);

  // Direct record edits for the URL Pattern canonicalization's dummy URL.
  static void set_scheme(Url& url, std::string_view scheme);
  static void empty_path(Url& url);
  static void set_fragment(Url& url, std::string_view fragment);
  static void set_opaque_path(Url& url, std::string_view path);

  // The record's components, for edits away from the parser's hot path: read them, change
  // some, and serialize the record again.
  struct Parts {
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    bool has_host = false;
    std::string_view host;
    std::optional<uint16_t> port;
    bool opaque_path = false;
    std::string_view path;  // serialized: "/a/b" for a list path, "" for an empty one
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
  };
  static Parts parts_of(const Url& url);
  static Url assemble(const Parts& parts);

  // The scheme's kind, found once per record.
  static Url::SchemeType scheme_type_of(std::string_view scheme);
  static std::optional<uint16_t> default_port_of(Url::SchemeType type);
};

}  // namespace qel::web
