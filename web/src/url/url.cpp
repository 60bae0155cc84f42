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

Url::SchemeType UrlParser::scheme_type_of(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return Url::SchemeType::Ws;
      break;
    case 3:
      if (scheme == "wss") return Url::SchemeType::Wss;
      if (scheme == "ftp") return Url::SchemeType::Ftp;
      break;
    case 4:
      if (scheme == "http") return Url::SchemeType::Http;
      if (scheme == "file") return Url::SchemeType::File;
      break;
    case 5:
      if (scheme == "https") return Url::SchemeType::Https;
      break;
  }
  return Url::SchemeType::NotSpecial;
}

std::optional<uint16_t> UrlParser::default_port_of(Url::SchemeType type) {
  switch (type) {
    case Url::SchemeType::Ftp:
      return 21;
    case Url::SchemeType::Http:
    case Url::SchemeType::Ws:
      return 80;
    case Url::SchemeType::Https:
    case Url::SchemeType::Wss:
      return 443;
    case Url::SchemeType::File:
    case Url::SchemeType::NotSpecial:
      break;
  }
  return std::nullopt;
}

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

UrlParser::Parts UrlParser::parts_of(const Url& url) {
  const std::string_view href = url.href_;
  Parts parts;
  parts.scheme = href.substr(0, url.scheme_end_);
  parts.has_host = url.has_host_;
  if (url.has_host_) {
    const size_t username_start = url.scheme_end_ + 3;
    parts.username = href.substr(username_start, url.username_end_ - username_start);
    if (url.username_end_ < url.host_start_ && href[url.username_end_] == ':')
      parts.password = href.substr(url.username_end_ + 1, url.host_start_ - 2 - url.username_end_);
    parts.host = href.substr(url.host_start_, url.host_end_ - url.host_start_);
  }
  parts.port = url.port_;
  parts.opaque_path = url.opaque_path_;
  parts.path = href.substr(url.path_start_, url.path_end() - url.path_start_);
  if (url.query_start_ != Url::kAbsent)
    parts.query = href.substr(url.query_start_ + 1, url.query_end() - url.query_start_ - 1);
  if (url.fragment_start_ != Url::kAbsent) parts.fragment = href.substr(url.fragment_start_ + 1);
  return parts;
}

// https://url.spec.whatwg.org/#concept-url-serializer, which also sets the offsets.
Url UrlParser::assemble(const Parts& parts) {
  Url url;
  std::string& output = url.href_;
  auto offset = [&output] { return static_cast<uint32_t>(output.size()); };
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  output.assign(parts.scheme);
  url.scheme_end_ = offset();
  output.push_back(':');
  url.scheme_type_ = scheme_type_of(parts.scheme);
  url.username_end_ = url.host_start_ = url.host_end_ = offset();
  // 2. If url's host is non-null:
  url.has_host_ = parts.has_host;
  if (parts.has_host) {
    // 1. Append "//" to output.
    output += "//";
    // 2. If url includes credentials, then: append url's username to output; if url's password
    //    is not the empty string, then append U+003A (:), followed by url's password, to
    //    output; append U+0040 (@) to output.
    output += parts.username;
    url.username_end_ = offset();
    if (!parts.password.empty()) {
      output.push_back(':');
      output += parts.password;
    }
    if (!parts.username.empty() || !parts.password.empty()) output.push_back('@');
    // 3. Append url's host, serialized, to output.
    url.host_start_ = offset();
    output += parts.host;
    url.host_end_ = offset();
    // 4. If url's port is non-null, append U+003A (:) followed by url's port, serialized, to
    //    output.
    url.port_ = parts.port;
    if (parts.port) {
      output.push_back(':');
      output += std::to_string(*parts.port);
    }
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's size is greater
  //    than 1, and url's path[0] is the empty string, then append U+002F (/) followed by
  //    U+002E (.) to output.
  if (!parts.has_host && !parts.opaque_path && parts.path.substr(0, 2) == "//") output += "/.";
  // 4. Append the result of URL path serializing url to output.
  url.opaque_path_ = parts.opaque_path;
  url.path_start_ = offset();
  output += parts.path;
  // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
  if (parts.query) {
    url.query_start_ = offset();
    output.push_back('?');
    output += *parts.query;
  }
  // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
  //    followed by url's fragment, to output.
  if (parts.fragment) {
    url.fragment_start_ = offset();
    output.push_back('#');
    output += *parts.fragment;
  }
  // 7. Return output.
  return url;
}

void UrlParser::set_scheme(Url& url, std::string_view scheme) {
  Parts parts = parts_of(url);
  parts.scheme = scheme;
  url = assemble(parts);
}

void UrlParser::empty_path(Url& url) {
  Parts parts = parts_of(url);
  parts.opaque_path = false;
  parts.path = {};
  url = assemble(parts);
}

void UrlParser::set_fragment(Url& url, std::string_view fragment) {
  Parts parts = parts_of(url);
  parts.fragment = fragment;
  url = assemble(parts);
}

void UrlParser::set_opaque_path(Url& url, std::string_view path) {
  Parts parts = parts_of(url);
  parts.opaque_path = true;
  parts.path = path;
  url = assemble(parts);
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::basic_url_parse(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = UrlParser::basic_url_parse(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return UrlParser::basic_url_parse(input, &*parsed_base);
}

std::string Url::scheme() const {
  return href_.substr(0, scheme_end_);
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string Url::protocol() const {
  return href_.substr(0, scheme_end_ + 1);
}

// https://url.spec.whatwg.org/#dom-url-username
std::string Url::username() const {
  if (!has_host_) return {};
  return href_.substr(scheme_end_ + 3, username_end_ - scheme_end_ - 3);
}

// https://url.spec.whatwg.org/#dom-url-password
std::string Url::password() const {
  if (!has_host_ || username_end_ == host_start_ || href_[username_end_] != ':') return {};
  return href_.substr(username_end_ + 1, host_start_ - 2 - username_end_);
}

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host() const {
  // 2. If url's host is null, then return the empty string.
  // 3. If url's port is null, return url's host, serialized.
  // 4. Return url's host, serialized, followed by U+003A (:) and url's port, serialized.
  if (!has_host_) return {};
  return href_.substr(host_start_, path_start_ - host_start_);
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string Url::hostname() const {
  return href_.substr(host_start_, host_end_ - host_start_);
}

std::optional<std::string> Url::serialized_host() const {
  if (!has_host_) return std::nullopt;
  return hostname();
}

// https://url.spec.whatwg.org/#dom-url-port
std::string Url::port() const {
  if (!port_) return {};
  return href_.substr(host_end_ + 1, path_start_ - host_end_ - 1);
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
  // 1. If url has an opaque path, then return url's path.
  // 2-4. Otherwise "/" followed by each segment.
  return href_.substr(path_start_, path_end() - path_start_);
}

std::vector<std::string> Url::path_segments() const {
  std::vector<std::string> segments;
  if (opaque_path_) return segments;
  const std::string_view path =
      std::string_view(href_).substr(path_start_, path_end() - path_start_);
  for (size_t slash = 0; slash < path.size();) {
    const size_t next = path.find('/', slash + 1);
    const size_t end = next == std::string_view::npos ? path.size() : next;
    segments.emplace_back(path.substr(slash + 1, end - slash - 1));
    slash = end;
  }
  return segments;
}

std::optional<std::string> Url::query() const {
  if (query_start_ == kAbsent) return std::nullopt;
  return href_.substr(query_start_ + 1, query_end() - query_start_ - 1);
}

std::optional<std::string> Url::fragment() const {
  if (fragment_start_ == kAbsent) return std::nullopt;
  return href_.substr(fragment_start_ + 1);
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const {
  // 1. If this's URL's query is either null or the empty string, then return the empty string.
  // 2. Return U+003F (?), followed by this's URL's query.
  if (query_start_ == kAbsent || query_end() == query_start_ + 1) return {};
  return href_.substr(query_start_, query_end() - query_start_);
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const {
  // 1. If this's URL's fragment is either null or the empty string, then return the empty
  //    string.
  // 2. Return U+0023 (#), followed by this's URL's fragment.
  if (fragment_start_ == kAbsent || fragment_start_ + 1 == href_.size()) return {};
  return href_.substr(fragment_start_);
}

Url Url::with_query(std::optional<std::string> query) const {
  UrlParser::Parts parts = UrlParser::parts_of(*this);
  parts.query = query;
  return UrlParser::assemble(parts);
}

// https://url.spec.whatwg.org/#concept-url-origin
Origin Url::origin() const {
  const std::string_view scheme = std::string_view(href_).substr(0, scheme_end_);
  // "blob"
  if (scheme == "blob") {
    // 1. If url's blob URL entry is non-null, then return url's blob URL entry's environment's
    //    origin. (There is no blob URL store here.)
    // 2. Let pathURL be the result of parsing the result of URL path serializing url.
    auto path_url = UrlParser::basic_url_parse(pathname(), nullptr);
    // 3. If pathURL is failure, then return a new opaque origin.
    if (!path_url) return Origin::make_opaque();
    // 4. If pathURL's scheme is "http", "https", or "file", then return pathURL's origin.
    if (path_url->scheme_type_ == SchemeType::Http || path_url->scheme_type_ == SchemeType::Https ||
        path_url->scheme_type_ == SchemeType::File)
      return path_url->origin();
    // 5. Return a new opaque origin.
    return Origin::make_opaque();
  }
  // "ftp", "http", "https", "ws", "wss": return the tuple origin (url's scheme, url's host,
  // url's port, null).
  if (scheme_type_ != SchemeType::NotSpecial && scheme_type_ != SchemeType::File)
    return Origin::make_tuple(std::string(scheme), hostname(), port_);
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
