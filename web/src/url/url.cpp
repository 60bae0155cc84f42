// The URL record, its serializer and API getters, and origins.
// https://url.spec.whatwg.org/#url-representation

#include "qel/web/url.h"

#include <atomic>

#include "url/parser.h"

namespace qel::web {

namespace {

uint64_t next_opaque_origin_id() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::basic_url_parse(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = UrlParser::basic_url_parse(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return UrlParser::basic_url_parse(input, &*parsed_base);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  std::string output = scheme_ + ":";
  // 2. If url's host is non-null:
  if (host_) {
    // 1. Append "//" to output.
    output += "//";
    // 2. If url includes credentials, then:
    if (includes_credentials()) {
      // 1. Append url's username to output.
      output += username_;
      // 2. If url's password is not the empty string, then append U+003A (:), followed by url's
      //    password, to output.
      if (!password_.empty()) output += ":" + password_;
      // 3. Append U+0040 (@) to output.
      output += "@";
    }
    // 3. Append url's host, serialized, to output.
    output += *host_;
    // 4. If url's port is non-null, append U+003A (:) followed by url's port, serialized, to
    //    output.
    if (port_) output += ":" + std::to_string(*port_);
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's size is greater
  //    than 1, and url's path[0] is the empty string, then append U+002F (/) followed by
  //    U+002E (.) to output.
  if (!host_ && !has_opaque_path() && path_.size() > 1 && path_[0].empty()) output += "/.";
  // 4. Append the result of URL path serializing url to output.
  output += pathname();
  // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
  if (query_) output += "?" + *query_;
  // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
  //    followed by url's fragment, to output.
  if (fragment_) output += "#" + *fragment_;
  // 7. Return output.
  return output;
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string Url::protocol() const {
  return scheme_ + ":";
}

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host() const {
  // 2. If url's host is null, then return the empty string.
  if (!host_) return {};
  // 3. If url's port is null, return url's host, serialized.
  if (!port_) return *host_;
  // 4. Return url's host, serialized, followed by U+003A (:) and url's port, serialized.
  return *host_ + ":" + std::to_string(*port_);
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string Url::hostname() const {
  return host_.value_or(std::string());
}

// https://url.spec.whatwg.org/#dom-url-port
std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
  // 1. If url has an opaque path, then return url's path.
  if (opaque_path_) return *opaque_path_;
  // 2. Let output be the empty string.
  std::string output;
  // 3. For each segment of url's path: append U+002F (/) followed by segment to output.
  for (const auto& segment : path_) {
    output.push_back('/');
    output += segment;
  }
  // 4. Return output.
  return output;
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const {
  // 1. If this's URL's query is either null or the empty string, then return the empty string.
  if (!query_ || query_->empty()) return {};
  // 2. Return U+003F (?), followed by this's URL's query.
  return "?" + *query_;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const {
  // 1. If this's URL's fragment is either null or the empty string, then return the empty
  //    string.
  if (!fragment_ || fragment_->empty()) return {};
  // 2. Return U+0023 (#), followed by this's URL's fragment.
  return "#" + *fragment_;
}

Url Url::with_query(std::optional<std::string> query) const {
  Url copy = *this;
  copy.query_ = std::move(query);
  return copy;
}

// https://url.spec.whatwg.org/#concept-url-origin
Origin Url::origin() const {
  // "blob"
  if (scheme_ == "blob") {
    // 1. If url's blob URL entry is non-null, then return url's blob URL entry's environment's
    //    origin. (There is no blob URL store here.)
    // 2. Let pathURL be the result of parsing the result of URL path serializing url.
    auto path_url = UrlParser::basic_url_parse(pathname(), nullptr);
    // 3. If pathURL is failure, then return a new opaque origin.
    if (!path_url) return Origin::make_opaque();
    // 4. If pathURL's scheme is "http", "https", or "file", then return pathURL's origin.
    if (path_url->scheme_ == "http" || path_url->scheme_ == "https" || path_url->scheme_ == "file")
      return path_url->origin();
    // 5. Return a new opaque origin.
    return Origin::make_opaque();
  }
  // "ftp", "http", "https", "ws", "wss": return the tuple origin (url's scheme, url's host,
  // url's port, null).
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss")
    return Origin::make_tuple(scheme_, host_.value_or(std::string()), port_);
  // "file": When in doubt, return a new opaque origin.
  // Otherwise: return a new opaque origin.
  return Origin::make_opaque();
}

Origin Origin::make_opaque() {
  Origin origin;
  origin.opaque_id_ = next_opaque_origin_id();
  return origin;
}

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<uint16_t> port) {
  Origin origin;
  origin.scheme_ = std::move(scheme);
  origin.host_ = std::move(host);
  origin.port_ = port;
  return origin;
}

// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Origin::ascii_serialization() const {
  // 1. If origin is an opaque origin, then return "null".
  if (is_opaque()) return "null";
  // 2. Otherwise, let result be origin's scheme.
  // 3. Append "://" to result.
  // 4. Append origin's host, serialized, to result.
  std::string result = scheme_ + "://" + host_;
  // 5. If origin's port is non-null, append a U+003A COLON character (:), and origin's port,
  //    serialized, to result.
  if (port_) result += ":" + std::to_string(*port_);
  // 6. Return result.
  return result;
}

// https://html.spec.whatwg.org/multipage/browsers.html#same-origin
bool Origin::operator==(const Origin& other) const {
  // 1. If A and B are the same opaque origin, then return true.
  if (is_opaque() || other.is_opaque()) return opaque_id_ == other.opaque_id_;
  // 2. If A and B are both tuple origins and their schemes, hosts, and port are identical, then
  //    return true.
  // 3. Return false.
  return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

}  // namespace qel::web
