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
// The record is kept serialized: one href buffer and the offsets of its components.
class Url {
 public:
  // https://url.spec.whatwg.org/#concept-basic-url-parser (no state override)
  // Nothing on failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The URL API's getters: https://url.spec.whatwg.org/#api
  const std::string& href() const { return href_; }  // the URL serializer
  std::string protocol() const;                      // scheme + ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // host[:port], "" when null
  std::string hostname() const;  // host, "" when null
  std::string port() const;      // "" when null
  std::string pathname() const;  // the URL path serializer
  std::string search() const;    // "" or "?" + query (empty query gives "")
  std::string hash() const;      // "" or "#" + fragment (empty fragment gives "")
  // https://url.spec.whatwg.org/#concept-url-origin
  Origin origin() const;

  // The record's own parts.
  std::string scheme() const;
  bool is_special() const { return scheme_type_ != SchemeType::NotSpecial; }
  bool has_host() const { return has_host_; }  // non-null host (may be empty)
  std::optional<std::string> serialized_host() const;
  std::optional<uint16_t> port_number() const { return port_; }
  bool includes_credentials() const { return has_host_ && host_start_ > scheme_end_ + 3; }
  bool has_opaque_path() const { return opaque_path_; }
  // The path segments of a list path (empty for an opaque path).
  std::vector<std::string> path_segments() const;
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

  // A copy with its query replaced by already-encoded text (nullopt: no query).
  Url with_query(std::optional<std::string> query) const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class UrlParser;

  enum class SchemeType : uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };
  static constexpr uint32_t kAbsent = UINT32_MAX;

  uint32_t path_end() const {
    return query_start_ != kAbsent      ? query_start_
           : fragment_start_ != kAbsent ? fragment_start_
                                        : static_cast<uint32_t>(href_.size());
  }
  uint32_t query_end() const {
    return fragment_start_ != kAbsent ? fragment_start_ : static_cast<uint32_t>(href_.size());
  }
  // Where the path would start without the "/." that keeps a host-less path from reading as
  // an authority.
  uint32_t authority_end() const { return has_host_ ? path_start_ : scheme_end_ + 1; }

  // scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  // ["?" query] ["#" fragment]
  std::string href_ = ":";
  uint32_t scheme_end_ = 0;            // the ":"
  uint32_t username_end_ = 1;          // the username is [scheme_end_ + 3, username_end_)
  uint32_t host_start_ = 1;            // after "//" and the credentials' "@"
  uint32_t host_end_ = 1;              // then ":" port, if any
  uint32_t path_start_ = 1;            // the pathname
  uint32_t query_start_ = kAbsent;     // the "?"
  uint32_t fragment_start_ = kAbsent;  // the "#"
  std::optional<uint16_t> port_;
  SchemeType scheme_type_ = SchemeType::NotSpecial;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// https://url.spec.whatwg.org/#percent-decode: a "%" not followed by two hex
// digits stays as it is.
std::string percent_decode(std::string_view input);

// https://url.spec.whatwg.org/#concept-urlencoded-byte-serializer
std::string form_urlencoded_byte_serialize(std::string_view bytes);
// https://url.spec.whatwg.org/#concept-urlencoded-serializer (UTF-8)
std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& tuples);

// https://url.spec.whatwg.org/#concept-domain-to-ascii (beStrict false).
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace qel::web
