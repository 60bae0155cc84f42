// The basic URL parser: https://url.spec.whatwg.org/#concept-basic-url-parser
//
// Validation errors are not reported: a step that only notes one keeps the
// standard's words as a comment and does nothing. The encoding argument is
// always UTF-8 (the legacy encodings matter only to HTML's document parser).

#include "url/parser.h"

#include <cassert>
#include <cstddef>

#include "unicode.h"
#include "url/host.h"
#include "url/percent_encoding.h"

namespace qel::web {

using namespace unicode;

namespace {

// Outside the Unicode range, so no input code point equals it.
constexpr char32_t kEofCodePoint = 0xFFFFFFFF;

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_a_windows_drive_letter(std::u32string_view s) {
  // its length is greater than or equal to 2
  if (s.size() < 2) return false;
  // its first two code points are a Windows drive letter
  if (!is_windows_drive_letter(s.substr(0, 2))) return false;
  // its length is 2 or its third code point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#).
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ascii_case_insensitive(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowercase(a[i]) != ascii_lowercase(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_url_path_segment(std::u32string_view segment) {
  return segment == U"." || equals_ascii_case_insensitive(segment, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_url_path_segment(std::u32string_view segment) {
  return segment == U".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") ||
         equals_ascii_case_insensitive(segment, "%2e%2e");
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(std::vector<std::string>& path, std::string_view scheme) {
  // 1. Assert: url does not have an opaque path.
  // 2. Let path be url's path.
  // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
  //    letter, then return.
  if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  // 4. Remove path's last item, if any.
  if (!path.empty()) path.pop_back();
}

std::u32string strip_tab_and_newline(std::u32string input) {
  // 2. If input contains any ASCII tab or newline, invalid-URL-unit validation error.
  // 3. Remove all ASCII tab or newline from input.
  std::u32string out;
  out.reserve(input.size());
  for (char32_t c : input) {
    if (!is_ascii_tab_or_newline(c)) out.push_back(c);
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-basic-url-parser, steps 4 onwards: the state machine.
bool run_basic_url_parser(const std::u32string& input, const Url* base, Url& url,
                          std::optional<UrlParser::State> state_override);

}  // namespace

std::optional<Url> UrlParser::basic_url_parse(std::string_view input_bytes, const Url* base) {
  std::u32string input = utf8_decode_without_bom(input_bytes);
  // 1. If url is not given:
  //    1. Set url to a new URL.
  Url url;
  //    2. If input contains any leading or trailing C0 control or space, invalid-URL-unit
  //       validation error.
  //    3. Remove any leading and trailing C0 control or space from input.
  size_t start = 0;
  size_t end = input.size();
  while (start < end && is_c0_control_or_space(input[start])) ++start;
  while (end > start && is_c0_control_or_space(input[end - 1])) --end;
  input = strip_tab_and_newline(input.substr(start, end - start));
  if (!run_basic_url_parser(input, base, url, std::nullopt)) return std::nullopt;
  return url;
}

bool UrlParser::basic_url_parse(std::string_view input, Url& url, State state_override) {
  return run_basic_url_parser(strip_tab_and_newline(utf8_decode_without_bom(input)), nullptr, url,
                              state_override);
}

void UrlParser::set_the_username(Url& url, std::string_view username) {
  // Set url's username to the result of running UTF-8 percent-encode on username using the
  // userinfo percent-encode set.
  url.username_ = utf8_percent_encode(username, PercentEncodeSet::Userinfo);
}

void UrlParser::set_the_password(Url& url, std::string_view password) {
  // Set url's password to the result of running UTF-8 percent-encode on password using the
  // userinfo percent-encode set.
  url.password_ = utf8_percent_encode(password, PercentEncodeSet::Userinfo);
}

// The state machine reaches the record's parts as a member of the parser (its friend).
class UrlParser::StateMachine {
 public:
  StateMachine(const std::u32string& input, const Url* base, Url& url,
               std::optional<State> state_override)
      : input_(input), base_(base), url_(url), state_override_(state_override) {}

  bool run();

 private:
  char32_t code_point_at(ptrdiff_t index) const {
    return index >= 0 && index < size() ? input_[static_cast<size_t>(index)] : kEofCodePoint;
  }
  ptrdiff_t size() const { return static_cast<ptrdiff_t>(input_.size()); }
  // remaining: the code point substring from pointer + 1 to the end of the string.
  std::u32string_view remaining() const {
    const ptrdiff_t from = pointer_ + 1;
    if (from >= size()) return {};
    return std::u32string_view(input_).substr(static_cast<size_t>(from));
  }
  bool remaining_starts_with(std::u32string_view prefix) const {
    return remaining().substr(0, prefix.size()) == prefix;
  }
  std::u32string_view substring_from_pointer() const {
    if (pointer_ >= size()) return {};
    return std::u32string_view(input_).substr(static_cast<size_t>(pointer_));
  }
  bool url_is_special() const { return is_special_scheme(url_.scheme_); }
  void append_buffer_to_path() {
    std::string segment;
    for (char32_t c : buffer_) append_utf8(segment, c);
    url_.path_.push_back(std::move(segment));
  }

  const std::u32string& input_;
  const Url* base_;
  Url& url_;
  std::optional<State> state_override_;
  ptrdiff_t pointer_ = 0;
  std::u32string buffer_;
};

bool UrlParser::StateMachine::run() {
  // 4. Let state be state override if given, or scheme start state otherwise.
  State state = state_override_.value_or(State::SchemeStart);
  // 5. Set encoding to the result of getting an output encoding from encoding.
  // 6. Let buffer be the empty string.
  buffer_.clear();
  // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // 8. Let pointer be a pointer for input.
  pointer_ = 0;
  const bool has_state_override = state_override_.has_value();

  // 9. Keep running the following state machine by switching on state. If after a run pointer
  //    points to the EOF code point, go to the next step. Otherwise, increase pointer by 1 and
  //    continue with the state machine.
  for (;; ++pointer_) {
    const char32_t c = code_point_at(pointer_);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (c != kEofCodePoint && is_ascii_alpha(c)) {
          // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme
          //    state.
          buffer_.push_back(ascii_lowercase(c));
          state = State::Scheme;
        } else if (!has_state_override) {
          // 2. Otherwise, if state override is not given, set state to no scheme state and
          //    decrease pointer by 1.
          state = State::NoScheme;
          --pointer_;
        } else {
          // 3. Otherwise, return failure.
          return false;
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        if (c != kEofCodePoint && (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.')) {
          // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
          //    lowercased, to buffer.
          buffer_.push_back(ascii_lowercase(c));
        } else if (c == ':') {
          // 2. Otherwise, if c is U+003A (:), then:
          const std::string buffer_scheme = utf8_encode(buffer_);
          // 1. If state override is given, then:
          if (has_state_override) {
            // 1. If url's scheme is a special scheme and buffer is not a special scheme, then
            //    return.
            if (is_special_scheme(url_.scheme_) && !is_special_scheme(buffer_scheme)) return true;
            // 2. If url's scheme is not a special scheme and buffer is a special scheme, then
            //    return.
            if (!is_special_scheme(url_.scheme_) && is_special_scheme(buffer_scheme)) return true;
            // 3. If url includes credentials or has a non-null port, and buffer is "file", then
            //    return.
            if ((url_.includes_credentials() || url_.port_) && buffer_scheme == "file") return true;
            // 4. If url's scheme is "file" and its host is an empty host, then return.
            if (url_.scheme_ == "file" && url_.host_ && url_.host_->empty()) return true;
          }
          // 2. Set url's scheme to buffer.
          url_.scheme_ = buffer_scheme;
          // 3. If state override is given, then:
          if (has_state_override) {
            // 1. If url's port is url's scheme's default port, then set url's port to null.
            if (url_.port_ && url_.port_ == default_port(url_.scheme_)) url_.port_.reset();
            // 2. Return.
            return true;
          }
          // 4. Set buffer to the empty string.
          buffer_.clear();
          if (url_.scheme_ == "file") {
            // 5. If url's scheme is "file", then:
            // 1. If remaining does not start with "//", special-scheme-missing-following-solidus
            //    validation error.
            // 2. Set state to file state.
            state = State::File;
          } else if (url_is_special() && base_ && base_->scheme_ == url_.scheme_) {
            // 6. Otherwise, if url is special, base is non-null, and base's scheme is url's
            //    scheme:
            // 1. Assert: base is special (and therefore does not have an opaque path).
            // 2. Set state to special relative or authority state.
            state = State::SpecialRelativeOrAuthority;
          } else if (url_is_special()) {
            // 7. Otherwise, if url is special, set state to special authority slashes state.
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(U"/")) {
            // 8. Otherwise, if remaining starts with an U+002F (/), set state to path or
            //    authority state and increase pointer by 1.
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            // 9. Otherwise, set url's path to the empty string and set state to opaque path
            //    state.
            url_.path_.clear();
            url_.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else if (!has_state_override) {
          // 3. Otherwise, if state override is not given, set buffer to the empty string, state
          //    to no scheme state, and start over (from the first code point in input).
          buffer_.clear();
          state = State::NoScheme;
          pointer_ = -1;
          continue;
        } else {
          // 4. Otherwise, return failure.
          return false;
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        if (!base_ || (base_->has_opaque_path() && c != '#')) {
          // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
          //    missing-scheme-non-relative-URL validation error, return failure.
          return false;
        } else if (base_->has_opaque_path() && c == '#') {
          // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to
          //    base's scheme, url's path to base's path, url's query to base's query, url's
          //    fragment to the empty string, and set state to fragment state.
          url_.scheme_ = base_->scheme_;
          url_.path_ = base_->path_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          // 3. Otherwise, if base's scheme is not "file", set state to relative state and
          //    decrease pointer by 1.
          state = State::Relative;
          --pointer_;
        } else {
          // 4. Otherwise, set state to file state and decrease pointer by 1.
          state = State::File;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(U"/")) {
          // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
          //    authority ignore slashes state and increase pointer by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
          //    relative state and decrease pointer by 1.
          state = State::Relative;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        if (c == '/') {
          // 1. If c is U+002F (/), then set state to authority state.
          state = State::Authority;
        } else {
          // 2. Otherwise, set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        // 1. Assert: base's scheme is not "file".
        assert(base_ && base_->scheme_ != "file" && "relative state with a file base");
        // 2. Set url's scheme to base's scheme.
        url_.scheme_ = base_->scheme_;
        if (c == '/') {
          // 3. If c is U+002F (/), then set state to relative slash state.
          state = State::RelativeSlash;
        } else if (url_is_special() && c == '\\') {
          // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus
          //    validation error, set state to relative slash state.
          state = State::RelativeSlash;
        } else {
          // 5. Otherwise:
          // 1. Set url's username to base's username, url's password to base's password, url's
          //    host to base's host, url's port to base's port, url's path to a clone of base's
          //    path, and url's query to base's query.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            // 2. If c is U+003F (?), then set url's query to the empty string, and state to query
            //    state.
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
            //    to fragment state.
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEofCodePoint) {
            // 4. Otherwise, if c is not the EOF code point:
            // 1. Set url's query to null.
            url_.query_.reset();
            // 2. Shorten url's path.
            shorten_path(url_.path_, url_.scheme_);
            // 3. Set state to path state and decrease pointer by 1.
            state = State::Path;
            --pointer_;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        if (url_is_special() && (c == '/' || c == '\\')) {
          // 1. If url is special and c is U+002F (/) or U+005C (\), then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to special authority ignore slashes state.
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          // 2. Otherwise, if c is U+002F (/), then set state to authority state.
          state = State::Authority;
        } else {
          // 3. Otherwise, set url's username to base's username, url's password to base's
          //    password, url's host to base's host, url's port to base's port, state to path
          //    state, and then, decrease pointer by 1.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(U"/")) {
          // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
          //    authority ignore slashes state and increase pointer by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
          //    special authority ignore slashes state and decrease pointer by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
          //    decrease pointer by 1.
          state = State::Authority;
          --pointer_;
        }
        // 2. Otherwise, special-scheme-missing-following-solidus validation error.
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        if (c == '@') {
          // 1. If c is U+0040 (@), then:
          // 1. Invalid-credentials validation error.
          // 2. If atSignSeen is true, then prepend "%40" to buffer.
          if (at_sign_seen) buffer_.insert(0, U"%40");
          // 3. Set atSignSeen to true.
          at_sign_seen = true;
          // 4. For each codePoint in buffer:
          for (char32_t code_point : buffer_) {
            // 1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set
            //    passwordTokenSeen to true and continue.
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            // 2. Let encodedCodePoints be the result of running UTF-8 percent-encode codePoint
            //    using the userinfo percent-encode set.
            // 3. If passwordTokenSeen is true, then append encodedCodePoints to url's password.
            // 4. Otherwise, append encodedCodePoints to url's username.
            utf8_percent_encode_code_point(password_token_seen ? url_.password_ : url_.username_,
                                           code_point, PercentEncodeSet::Userinfo);
          }
          // 5. Set buffer to the empty string.
          buffer_.clear();
        } else if (c == kEofCodePoint || c == '/' || c == '?' || c == '#' ||
                   (url_is_special() && c == '\\')) {
          // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
          // 1. If atSignSeen is true and buffer is the empty string, host-missing validation
          //    error, return failure.
          if (at_sign_seen && buffer_.empty()) return false;
          // 2. Decrease pointer by buffer's code point length + 1, set buffer to the empty
          //    string, and set state to host state.
          pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          // 3. Otherwise, append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      case State::Host:
      case State::Hostname:
        if (has_state_override && url_.scheme_ == "file") {
          // 1. If state override is given and url's scheme is "file", then decrease pointer by
          //    1 and set state to file host state.
          --pointer_;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          // 2. Otherwise, if c is U+003A (:) and insideBrackets is false:
          // 1. If buffer is the empty string, host-missing validation error, return failure.
          if (buffer_.empty()) return false;
          // 2. If state override is given and state override is hostname state, then return
          //    failure.
          if (state_override_ == State::Hostname) return false;
          // 3. Let host be the result of host parsing buffer with url is not special.
          auto host = host_parse(buffer_, !url_is_special());
          // 4. If host is failure, then return failure.
          if (!host) return false;
          // 5. Set url's host to host, buffer to the empty string, and state to port state.
          url_.host_ = std::move(host);
          buffer_.clear();
          state = State::Port;
        } else if (c == kEofCodePoint || c == '/' || c == '?' || c == '#' ||
                   (url_is_special() && c == '\\')) {
          // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then decrease
          //    pointer by 1, and:
          --pointer_;
          if (url_is_special() && buffer_.empty()) {
            // 1. If url is special and buffer is the empty string, host-missing validation
            //    error, return failure.
            return false;
          } else if (has_state_override && buffer_.empty() &&
                     (url_.includes_credentials() || url_.port_)) {
            // 2. Otherwise, if state override is given, buffer is the empty string, and either
            //    url includes credentials or url's port is non-null, then return failure.
            return false;
          }
          // 3. Let host be the result of host parsing buffer with url is not special.
          auto host = host_parse(buffer_, !url_is_special());
          // 4. If host is failure, then return failure.
          if (!host) return false;
          // 5. Set url's host to host, buffer to the empty string, and state to path start
          //    state.
          url_.host_ = std::move(host);
          buffer_.clear();
          state = State::PathStart;
          // 6. If state override is given, then return.
          if (has_state_override) return true;
        } else {
          // 4. Otherwise:
          // 1. If c is U+005B ([), then set insideBrackets to true.
          if (c == '[') inside_brackets = true;
          // 2. If c is U+005D (]), then set insideBrackets to false.
          if (c == ']') inside_brackets = false;
          // 3. Append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        if (c != kEofCodePoint && is_ascii_digit(c)) {
          // 1. If c is an ASCII digit, append c to buffer.
          buffer_.push_back(c);
        } else if (c == kEofCodePoint || c == '/' || c == '?' || c == '#' ||
                   (url_is_special() && c == '\\') || has_state_override) {
          // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); or state override
          //    is given, then:
          // 1. If buffer is not the empty string:
          if (!buffer_.empty()) {
            // 1. Let port be the mathematical integer value that is represented by buffer in
            //    radix-10 using ASCII digits for digits with values 0 through 9.
            uint32_t port = 0;
            for (char32_t digit : buffer_) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              if (port > 0xFFFF) break;
            }
            // 2. If port is not a 16-bit unsigned integer, port-out-of-range validation error,
            //    return failure.
            if (port > 0xFFFF) return false;
            // 3. Set url's port to null, if port is url's scheme's default port; otherwise to
            //    port.
            if (default_port(url_.scheme_) == static_cast<uint16_t>(port))
              url_.port_.reset();
            else
              url_.port_ = static_cast<uint16_t>(port);
            // 4. Set buffer to the empty string.
            buffer_.clear();
            // 5. If state override is given, then return.
            if (has_state_override) return true;
          }
          // 2. If state override is given, then return failure.
          if (has_state_override) return false;
          // 3. Set state to path start state and decrease pointer by 1.
          state = State::PathStart;
          --pointer_;
        } else {
          // 3. Otherwise, port-invalid validation error, return failure.
          return false;
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        // 1. Set url's scheme to "file".
        url_.scheme_ = "file";
        // 2. Set url's host to the empty string.
        url_.host_ = std::string();
        if (c == '/' || c == '\\') {
          // 3. If c is U+002F (/) or U+005C (\), then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to file slash state.
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          // 4. Otherwise, if base is non-null and base's scheme is "file":
          // 1. Set url's host to base's host, url's path to a clone of base's path, and url's
          //    query to base's query.
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            // 2. If c is U+003F (?), then set url's query to the empty string and state to query
            //    state.
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
            //    to fragment state.
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEofCodePoint) {
            // 4. Otherwise, if c is not the EOF code point:
            // 1. Set url's query to null.
            url_.query_.reset();
            if (!starts_with_a_windows_drive_letter(substring_from_pointer())) {
              // 2. If the code point substring from pointer to the end of input does not start
              //    with a Windows drive letter, then shorten url's path.
              shorten_path(url_.path_, url_.scheme_);
            } else {
              // 3. Otherwise: File-invalid-Windows-drive-letter validation error. Set url's path
              //    to « ».
              url_.path_.clear();
            }
            // 4. Set state to path state and decrease pointer by 1.
            state = State::Path;
            --pointer_;
          }
        } else {
          // 5. Otherwise, set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          // 1. If c is U+002F (/) or U+005C (\), then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to file host state.
          state = State::FileHost;
        } else {
          // 2. Otherwise:
          // 1. If base is non-null and base's scheme is "file", then:
          if (base_ && base_->scheme_ == "file") {
            // 1. Set url's host to base's host.
            url_.host_ = base_->host_;
            // 2. If the code point substring from pointer to the end of input does not start
            //    with a Windows drive letter and base's path[0] is a normalized Windows drive
            //    letter, then append base's path[0] to url's path.
            if (!starts_with_a_windows_drive_letter(substring_from_pointer()) &&
                !base_->path_.empty() && is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          // 2. Set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        if (c == kEofCodePoint || c == '/' || c == '\\' || c == '?' || c == '#') {
          // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#),
          //    then decrease pointer by 1 and then:
          --pointer_;
          if (!has_state_override && is_windows_drive_letter(buffer_)) {
            // 1. If state override is not given and buffer is a Windows drive letter,
            //    file-invalid-Windows-drive-letter-host validation error, set state to path
            //    state.
            state = State::Path;
          } else if (buffer_.empty()) {
            // 2. Otherwise, if buffer is the empty string, then:
            // 1. Set url's host to the empty string.
            url_.host_ = std::string();
            // 2. If state override is given, then return.
            if (has_state_override) return true;
            // 3. Set state to path start state.
            state = State::PathStart;
          } else {
            // 3. Otherwise, run these steps:
            // 1. Let host be the result of host parsing buffer with url is not special.
            auto host = host_parse(buffer_, !url_is_special());
            // 2. If host is failure, then return failure.
            if (!host) return false;
            // 3. If host is "localhost", then set host to the empty string.
            if (*host == "localhost") host = std::string();
            // 4. Set url's host to host.
            url_.host_ = std::move(host);
            // 5. If state override is given, then return.
            if (has_state_override) return true;
            // 6. Set buffer to the empty string and state to path start state.
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          // 2. Otherwise, append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        if (url_is_special()) {
          // 1. If url is special, then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to path state.
          state = State::Path;
          // 3. If c is neither U+002F (/) nor U+005C (\), then decrease pointer by 1.
          if (c != '/' && c != '\\') --pointer_;
        } else if (!has_state_override && c == '?') {
          // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to
          //    the empty string and state to query state.
          url_.query_ = std::string();
          state = State::Query;
        } else if (!has_state_override && c == '#') {
          // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment
          //    to the empty string and state to fragment state.
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEofCodePoint) {
          // 4. Otherwise, if c is not the EOF code point:
          // 1. Set state to path state.
          state = State::Path;
          // 2. If c is not U+002F (/), then decrease pointer by 1.
          if (c != '/') --pointer_;
        } else if (has_state_override && !url_.host_) {
          // 5. Otherwise, if state override is given and url's host is null, append the empty
          //    string to url's path.
          url_.path_.emplace_back();
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path: {
        const bool is_slash = c == '/' || (url_is_special() && c == '\\');
        if (c == kEofCodePoint || is_slash || (!has_state_override && (c == '?' || c == '#'))) {
          // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is
          //    special and c is U+005C (\); state override is not given and c is U+003F (?) or
          //    U+0023 (#); then:
          // 1. If url is special and c is U+005C (\), invalid-reverse-solidus validation error.
          if (is_double_dot_url_path_segment(buffer_)) {
            // 2. If buffer is a double-dot URL path segment, then:
            // 1. Shorten url's path.
            shorten_path(url_.path_, url_.scheme_);
            // 2. If neither c is U+002F (/), nor url is special and c is U+005C (\), append the
            //    empty string to url's path.
            if (!is_slash) url_.path_.emplace_back();
          } else if (is_single_dot_url_path_segment(buffer_) && !is_slash) {
            // 3. Otherwise, if buffer is a single-dot URL path segment and if neither c is
            //    U+002F (/), nor url is special and c is U+005C (\), append the empty string to
            //    url's path.
            url_.path_.emplace_back();
          } else if (!is_single_dot_url_path_segment(buffer_)) {
            // 4. Otherwise, if buffer is not a single-dot URL path segment, then:
            // 1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive
            //    letter, then replace the second code point in buffer with U+003A (:).
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
              buffer_[1] = ':';
            // 2. Append buffer to url's path.
            append_buffer_to_path();
          }
          // 5. Set buffer to the empty string.
          buffer_.clear();
          if (c == '?') {
            // 6. If c is U+003F (?), then set url's query to the empty string and state to query
            //    state.
            url_.query_ = std::string();
            state = State::Query;
          }
          if (c == '#') {
            // 7. If c is U+0023 (#), then set url's fragment to the empty string and state to
            //    fragment state.
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          // 2. Otherwise, run these steps:
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. UTF-8 percent-encode c using the path percent-encode set and append the result to
          //    buffer.
          std::string encoded;
          utf8_percent_encode_code_point(encoded, c, PercentEncodeSet::Path);
          for (char e : encoded) buffer_.push_back(static_cast<unsigned char>(e));
        }
        break;
      }

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::OpaquePath:
        if (!url_.opaque_path_) url_.opaque_path_ = std::string();
        if (c == '?') {
          // 1. If c is U+003F (?), then set url's query to the empty string and state to query
          //    state.
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and
          //    state to fragment state.
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // 3. Otherwise, if c is U+0020 SPACE:
          // 1. Invalid-URL-unit validation error.
          // 2. If remaining starts with U+003F (?) or U+0023 (#), then append "%20" to url's
          //    path.
          // 3. Otherwise, append U+0020 SPACE to url's path.
          if (remaining_starts_with(U"?") || remaining_starts_with(U"#"))
            *url_.opaque_path_ += "%20";
          else
            url_.opaque_path_->push_back(' ');
        } else if (c != kEofCodePoint) {
          // 4. Otherwise, if c is not the EOF code point:
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. UTF-8 percent-encode c using the C0 control percent-encode set and append the
          //    result to url's path.
          utf8_percent_encode_code_point(*url_.opaque_path_, c, PercentEncodeSet::C0Control);
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      case State::Query:
        // 1. If encoding is not UTF-8 and ...: then set encoding to UTF-8. (It always is.)
        if (!url_.query_) url_.query_ = std::string();
        if ((!has_state_override && c == '#') || c == kEofCodePoint) {
          // 2. If one of the following is true: state override is not given and c is
          //    U+0023 (#); c is the EOF code point; then:
          // 1. Let queryPercentEncodeSet be the special-query percent-encode set if url is
          //    special; otherwise the query percent-encode set.
          const auto query_percent_encode_set =
              url_is_special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query;
          // 2. Percent-encode after encoding, with encoding, buffer, and queryPercentEncodeSet,
          //    and append the result to url's query.
          percent_encode_after_encoding(*url_.query_, buffer_, query_percent_encode_set);
          // 3. Set buffer to the empty string.
          buffer_.clear();
          // 4. If c is U+0023 (#), then set url's fragment to the empty string and state to
          //    fragment state.
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else if (c != kEofCodePoint) {
          // 3. Otherwise, if c is not the EOF code point:
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. Append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        if (!url_.fragment_) url_.fragment_ = std::string();
        // 1. If c is not the EOF code point, then:
        if (c != kEofCodePoint) {
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. UTF-8 percent-encode c using the fragment percent-encode set and append the
          //    result to url's fragment.
          utf8_percent_encode_code_point(*url_.fragment_, c, PercentEncodeSet::Fragment);
        }
        break;
    }
    if (pointer_ >= size()) break;
  }
  // 10. Return url.
  return true;
}

namespace {

bool run_basic_url_parser(const std::u32string& input, const Url* base, Url& url,
                          std::optional<UrlParser::State> state_override) {
  return UrlParser::StateMachine(input, base, url, state_override).run();
}

}  // namespace

}  // namespace qel::web
