// WHATWG URL Standard: the URL record, the basic URL parser, the serializer,
// origins and the application/x-www-form-urlencoded serializer.
// https://url.spec.whatwg.org/
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::web {

// https://html.spec.whatwg.org/multipage/browsers.html#concept-origin
// A tuple origin (scheme, host, port) or an opaque origin. An opaque origin is
// equal only to itself (copies of it included).
class Origin {
 public:
  static Origin make_opaque();
  static Origin make_tuple(std::string scheme, std::string host, std::optional<uint16_t> port);

  bool is_opaque() const { return opaque_id_ != 0; }
  const std::string& scheme() const { return scheme_; }
  // The host as serialized (domain, IPv4 dotted, or IPv6 in brackets).
  const std::string& host() const { return host_; }
  std::optional<uint16_t> port() const { return port_; }

  // https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
  std::string ascii_serialization() const;

  // Same origin.
  bool operator==(const Origin& other) const;
  bool operator!=(const Origin& other) const { return !(*this == other); }

 private:
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;
  uint64_t opaque_id_ = 0;
};

// https://url.spec.whatwg.org/#concept-url
class Url {
 public:
  // https://url.spec.whatwg.org/#concept-basic-url-parser (no state override)
  // Nothing on failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The URL API's getters: https://url.spec.whatwg.org/#api
  std::string href() const;  // the URL serializer
  std::string protocol() const;  // scheme + ":"
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;      // host[:port], "" when null
  std::string hostname() const;  // host, "" when null
  std::string port() const;      // "" when null
  std::string pathname() const;  // the URL path serializer
  std::string search() const;    // "" or "?" + query (empty query gives "")
  std::string hash() const;      // "" or "#" + fragment (empty fragment gives "")
  // https://url.spec.whatwg.org/#concept-url-origin
  Origin origin() const;

  // The record's own parts.
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  bool has_host() const { return host_.has_value(); }  // non-null host (may be empty)
  const std::optional<std::string>& serialized_host() const { return host_; }
  std::optional<uint16_t> port_number() const { return port_; }
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The path segments of a list path (empty for an opaque path).
  const std::vector<std::string>& path_segments() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // A copy with its query replaced by already-encoded text (nullopt: no query).
  Url with_query(std::optional<std::string> query) const;

  bool operator==(const Url& other) const { return href() == other.href(); }

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// https://url.spec.whatwg.org/#concept-urlencoded-byte-serializer
std::string form_urlencoded_byte_serialize(std::string_view bytes);
// https://url.spec.whatwg.org/#concept-urlencoded-serializer (UTF-8)
std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& tuples);

// https://url.spec.whatwg.org/#concept-domain-to-ascii (beStrict false).
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace qel::web
