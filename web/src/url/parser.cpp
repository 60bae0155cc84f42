// The basic URL parser: https://url.spec.whatwg.org/#concept-basic-url-parser
//
// Validation errors are not reported: a step that only notes one keeps the
// standard's words as a comment and does nothing. The encoding argument is
// always UTF-8 (the legacy encodings matter only to HTML's document parser).
//
// The input is read as UTF-8 bytes. Once ill-formed sequences are replaced by U+FFFD, the
// bytes are the UTF-8 encoding of the standard's scalar value string: every code point the
// state machine tests for is ASCII, and the bytes of a code point above U+007F are in every
// percent-encode set, so encoding its bytes one by one is UTF-8 percent-encoding it. The
// states that only collect code points (the authority, the hosts, the port, the path, the
// query and the fragment) scan their whole run at once and then take the step the standard
// takes at its end. The record is written in component order into one href buffer.

#include "url/parser.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "unicode.h"
#include "url/host.h"
#include "url/percent_encoding.h"

namespace qel::web {

using namespace unicode;

namespace {

bool is_ascii_alpha_byte(char c) {
  return is_ascii_alpha(static_cast<unsigned char>(c));
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha_byte(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_a_windows_drive_letter(std::string_view s) {
  // its length is greater than or equal to 2
  if (s.size() < 2) return false;
  // its first two code points are a Windows drive letter
  if (!is_windows_drive_letter(s.substr(0, 2))) return false;
  // its length is 2 or its third code point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#).
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view lowercase) {
  if (a.size() != lowercase.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowercase(static_cast<unsigned char>(a[i])) !=
        static_cast<unsigned char>(lowercase[i]))
      return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment. The segment is tested before it is
// percent-encoded: encoding leaves ".", "%", "2" and "e" as they are, and what it changes
// becomes a "%XX" of a byte other than ".", so the encoded segment is a dot segment exactly
// when the raw one is.
bool is_single_dot_url_path_segment(std::string_view segment) {
  return segment == "." || equals_ascii_case_insensitive(segment, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_url_path_segment(std::string_view segment) {
  return segment == ".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") ||
         equals_ascii_case_insensitive(segment, "%2e%2e");
}

// The code points that end the runs the scanning states collect, as byte tables: those of
// the authority (and "@"), of a host (and the brackets), of a path segment (and every byte the
// path percent-encode set holds, which the segment must be encoded for).
constexpr ByteSet kAuthorityStops = with({}, {'/', '?', '#', '\\', '@'});
constexpr ByteSet kHostStops = with({}, {':', '/', '?', '#', '\\', '[', ']'});
constexpr ByteSet kPathSegmentStops = with(kPathPercentEncodeSet, {'/', '\\', '?', '#'});

bool is_scheme_code_point(char c) {
  return is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool is_ascii_tab_or_newline_byte(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// The input as the standard's scalar value string in UTF-8 (ill-formed sequences as U+FFFD),
// with steps 1.2-1.3 (leading and trailing C0 control or space removed) when trim is true, and
// steps 2-3 (ASCII tab or newline removed) always. OPTIMIZATION: an input that needs none of it
// is used in place.
class PreparedInput {
 public:
  PreparedInput(std::string_view input, bool trim) {
    if (trim) {
      // 1.2. If input contains any leading or trailing C0 control or space, invalid-URL-unit
      //      validation error.
      // 1.3. Remove any leading and trailing C0 control or space from input.
      size_t start = 0;
      size_t end = input.size();
      while (start < end && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
      while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
      input = input.substr(start, end - start);
    }
    // OPTIMIZATION: eight bytes at a time, none of them 0x80 or above nor below 0x0E (which
    // takes in U+0009, U+000A and U+000D).
    size_t i = 0;
    constexpr uint64_t kOnes = 0x0101010101010101;
    for (; i + 8 <= input.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, input.data() + i, 8);
      if (((word | ((word - kOnes * 0x0E) & ~word)) & (kOnes * 0x80)) != 0) break;
    }
    if (i + 8 > input.size() && i < input.size() && input.size() >= 8) {
      // The last eight bytes, some of them seen already.
      uint64_t word;
      std::memcpy(&word, input.data() + input.size() - 8, 8);
      if (((word | ((word - kOnes * 0x0E) & ~word)) & (kOnes * 0x80)) == 0) i = input.size();
    }
    bool non_ascii = false;
    bool tab_or_newline = false;
    for (; i < input.size(); ++i) {
      non_ascii |= static_cast<unsigned char>(input[i]) >= 0x80;
      tab_or_newline |= is_ascii_tab_or_newline_byte(input[i]);
    }
    view_ = input;
    if (non_ascii && !is_well_formed_utf8(input)) {
      storage_ = to_scalar_value_utf8(input);
      view_ = storage_;
    }
    if (tab_or_newline) {
      // 2. If input contains any ASCII tab or newline, invalid-URL-unit validation error.
      // 3. Remove all ASCII tab or newline from input.
      std::string stripped;
      stripped.reserve(view_.size());
      for (char c : view_) {
        if (!is_ascii_tab_or_newline_byte(c)) stripped.push_back(c);
      }
      storage_ = std::move(stripped);
      view_ = storage_;
    }
  }
  PreparedInput(const PreparedInput&) = delete;
  PreparedInput& operator=(const PreparedInput&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

}  // namespace

// The state machine writes the record as a member of the parser (its friend).
class UrlParser::StateMachine {
 public:
  // record: the URL as it was before a run with a state override, for the parts the run does
  // not write; url holds only the components before the one being written.
  StateMachine(std::string_view input, const Url* base, Url& url,
               std::optional<State> state_override, const Url* record)
      : input_(input),
        size_(static_cast<ptrdiff_t>(input.size())),
        base_(base),
        url_(url),
        out_(url.href_),
        state_override_(state_override),
        record_(record ? *record : url) {}

  bool run();

 private:
  int c_at(ptrdiff_t index) const {
    return index >= 0 && index < size_ ? static_cast<unsigned char>(input_[index]) : kEof;
  }
  // remaining: the code point substring from pointer + 1 to the end of the string.
  bool remaining_starts_with(char c) const { return c_at(pointer_ + 1) == c; }
  std::string_view substring_from_pointer() const {
    return pointer_ >= size_ ? std::string_view() : input_.substr(static_cast<size_t>(pointer_));
  }
  // The first index from `from` on whose byte stops the scan, or the input's size. (The scanning
  // loops keep their index in a local: a store through the output buffer could otherwise alias
  // the pointer member.)
  template <typename Stop>
  ptrdiff_t scan(ptrdiff_t from, Stop stop) const {
    const char* data = input_.data();
    while (from < size_ && !stop(data[from])) ++from;
    return from;
  }
  // The first index from `from` on whose byte is in stops, or the input's size.
  ptrdiff_t find_stop(ptrdiff_t from, const ByteSet& stops) const {
    if (from >= size_) return size_;
    const std::string_view rest(input_.data() + from, static_cast<size_t>(size_ - from));
    return from + static_cast<ptrdiff_t>(find_first_in(rest, stops));
  }
  std::string_view range(ptrdiff_t from, ptrdiff_t to) const {
    return std::string_view(input_.data() + from, static_cast<size_t>(to - from));
  }
  uint32_t offset() const { return static_cast<uint32_t>(out_.size()); }

  bool url_is_special() const { return url_.scheme_type_ != Url::SchemeType::NotSpecial; }
  bool url_is_file() const { return url_.scheme_type_ == Url::SchemeType::File; }
  // c is U+002F (/), or url is special and c is U+005C (\).
  bool is_path_slash(int c) const { return c == '/' || (c == '\\' && url_is_special()); }

  // The components are written in order: each write starts where the previous component
  // ended, which is the end of the buffer.
  void set_scheme(std::string_view scheme) {
    out_.resize(scheme.size() + 1);
    char* lowered = out_.data();
    for (char ch : scheme)
      *lowered++ = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 0x20) : ch;
    *lowered = ':';
    url_.scheme_end_ = static_cast<uint32_t>(scheme.size());
    url_.scheme_type_ = scheme_type_of(std::string_view(out_).substr(0, scheme.size()));
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = offset();
  }
  // Set url's scheme to base's scheme.
  void set_scheme_to_base_scheme() {
    if (!out_.empty()) return;  // the same scheme, already parsed
    set_scheme(std::string_view(base_->href_).substr(0, base_->scheme_end_));
  }
  // Set url's username, password, host and port to base's (and url's scheme, which is base's).
  void set_authority_to_base_authority() {
    out_.assign(base_->href_, 0, base_->authority_end());
    url_.scheme_end_ = base_->scheme_end_;
    url_.scheme_type_ = base_->scheme_type_;
    url_.has_host_ = base_->has_host_;
    url_.username_end_ = base_->username_end_;
    url_.host_start_ = base_->host_start_;
    url_.host_end_ = base_->host_end_;
    url_.port_ = base_->port_;
    url_.path_start_ = offset();
  }
  // Set url's path to a clone of base's path.
  void set_path_to_base_path() {
    url_.path_start_ = offset();
    out_.append(base_->href_, base_->path_start_, base_->path_end() - base_->path_start_);
  }
  // Set url's query to base's query.
  void set_query_to_base_query() {
    if (base_->query_start_ == Url::kAbsent) return;
    url_.query_start_ = offset();
    out_.append(base_->href_, base_->query_start_, base_->query_end() - base_->query_start_);
  }
  // The "//" that a non-null host is written after.
  void begin_authority() {
    if (url_.has_host_) return;
    out_ += "//";
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = offset();
  }
  void end_host() { url_.host_end_ = url_.path_start_ = offset(); }
  // Set url's host to the result of host parsing buffer with url is not special.
  bool set_host_to_parsed(std::string_view buffer) {
    begin_authority();
    out_.resize(url_.host_start_);
    if (!host_parse(buffer, !url_is_special(), out_)) return false;
    end_host();
    return true;
  }
  void set_host(std::string_view serialized_host) {
    begin_authority();
    out_.resize(url_.host_start_);
    out_ += serialized_host;
    end_host();
  }
  void set_port(std::optional<uint16_t> port) {
    out_.resize(url_.host_end_);
    url_.port_ = port;
    if (port) {
      out_.push_back(':');
      out_ += std::to_string(*port);
    }
    url_.path_start_ = offset();
  }
  void append_empty_segment() { out_.push_back('/'); }
  // https://url.spec.whatwg.org/#shorten-a-urls-path (the path ends the buffer)
  void shorten_path() {
    // 1. Assert: url does not have an opaque path.
    // 2. Let path be url's path.
    const std::string_view path = std::string_view(out_).substr(url_.path_start_);
    // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
    //    letter, then return.
    if (url_is_file() && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1)))
      return;
    // 4. Remove path's last item, if any.
    if (!path.empty()) out_.resize(url_.path_start_ + path.rfind('/'));
  }
  // Set url's query to the empty string.
  void begin_query() {
    url_.query_start_ = offset();
    out_.push_back('?');
  }
  // Set url's fragment to the empty string.
  void begin_fragment() {
    url_.fragment_start_ = offset();
    out_.push_back('#');
  }

  bool authority_state();
  bool host_state(State& state);
  bool port_state(State& state);
  void path_state(State& state);

  const std::string_view input_;
  const ptrdiff_t size_;
  const Url* base_;
  Url& url_;
  std::string& out_;
  const std::optional<State> state_override_;
  const Url& record_;
  ptrdiff_t pointer_ = 0;
};

bool UrlParser::StateMachine::run() {
  // 4. Let state be state override if given, or scheme start state otherwise.
  State state = state_override_.value_or(State::SchemeStart);
  // 5. Set encoding to the result of getting an output encoding from encoding.
  // 6. Let buffer be the empty string. (Each state that collects code points keeps the range of
  //    input it collected instead.)
  // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false. (The authority and host
  //    states keep them for the run they scan.)
  // 8. Let pointer be a pointer for input.
  pointer_ = 0;
  const bool has_state_override = state_override_.has_value();

  // 9. Keep running the following state machine by switching on state. If after a run pointer
  //    points to the EOF code point, go to the next step. Otherwise, increase pointer by 1 and
  //    continue with the state machine.
  for (;; ++pointer_) {
    const int c = c_at(pointer_);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<char32_t>(c))) {
          // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme
          //    state.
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
      case State::Scheme: {
        assert(!has_state_override && "the scheme state override is not supported");
        // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
        //    lowercased, to buffer. (The scheme start state took input's first code point.)
        ptrdiff_t end = pointer_;
        while (end < size_ && is_scheme_code_point(input_[static_cast<size_t>(end)])) ++end;
        pointer_ = end;
        if (c_at(pointer_) == ':') {
          // 2. Otherwise, if c is U+003A (:), then:
          // 2. Set url's scheme to buffer.
          set_scheme(range(0, end));
          // 4. Set buffer to the empty string.
          if (url_is_file()) {
            // 5. If url's scheme is "file", then:
            // 1. If remaining does not start with "//", special-scheme-missing-following-solidus
            //    validation error.
            // 2. Set state to file state.
            state = State::File;
          } else if (url_is_special() && base_ && base_->scheme_type_ == url_.scheme_type_) {
            // 6. Otherwise, if url is special, base is non-null, and base's scheme is url's
            //    scheme:
            // 1. Assert: base is special (and therefore does not have an opaque path).
            // 2. Set state to special relative or authority state.
            state = State::SpecialRelativeOrAuthority;
          } else if (url_is_special()) {
            // 7. Otherwise, if url is special, set state to special authority slashes state.
            state = State::SpecialAuthoritySlashes;
            // OPTIMIZATION: "//" and then neither "/" nor "\\" takes the special authority
            // slashes and ignore slashes states straight to the authority state.
            if (c_at(pointer_ + 1) == '/' && c_at(pointer_ + 2) == '/' &&
                c_at(pointer_ + 3) != '/' && c_at(pointer_ + 3) != '\\') {
              state = State::Authority;
              pointer_ += 2;
            }
          } else if (remaining_starts_with('/')) {
            // 8. Otherwise, if remaining starts with an U+002F (/), set state to path or
            //    authority state and increase pointer by 1.
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            // 9. Otherwise, set url's path to the empty string and set state to opaque path
            //    state.
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // 3. Otherwise, if state override is not given, set buffer to the empty string, state
          //    to no scheme state, and start over (from the first code point in input).
          state = State::NoScheme;
          pointer_ = -1;
          continue;
        }
        break;
      }

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        if (!base_ || (base_->opaque_path_ && c != '#')) {
          // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
          //    missing-scheme-non-relative-URL validation error, return failure.
          return false;
        } else if (base_->opaque_path_ && c == '#') {
          // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to
          //    base's scheme, url's path to base's path, url's query to base's query, url's
          //    fragment to the empty string, and set state to fragment state.
          set_authority_to_base_authority();
          url_.opaque_path_ = true;
          set_path_to_base_path();
          set_query_to_base_query();
          begin_fragment();
          state = State::Fragment;
        } else if (base_->scheme_type_ != Url::SchemeType::File) {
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
        if (c == '/' && remaining_starts_with('/')) {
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
        assert(base_ && base_->scheme_type_ != Url::SchemeType::File &&
               "relative state with a file base");
        // 2. Set url's scheme to base's scheme.
        set_scheme_to_base_scheme();
        if (c == '/' || (url_is_special() && c == '\\')) {
          // 3. If c is U+002F (/), then set state to relative slash state.
          // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus
          //    validation error, set state to relative slash state.
          state = State::RelativeSlash;
        } else {
          // 5. Otherwise:
          // 1. Set url's username to base's username, url's password to base's password, url's
          //    host to base's host, url's port to base's port, url's path to a clone of base's
          //    path, and url's query to base's query. (The query is copied below, where it
          //    stays.)
          set_authority_to_base_authority();
          set_path_to_base_path();
          if (c == '?') {
            // 2. If c is U+003F (?), then set url's query to the empty string, and state to query
            //    state.
            begin_query();
            state = State::Query;
          } else if (c == '#') {
            // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
            //    to fragment state.
            set_query_to_base_query();
            begin_fragment();
            state = State::Fragment;
          } else if (c != kEof) {
            // 4. Otherwise, if c is not the EOF code point:
            // 1. Set url's query to null.
            // 2. Shorten url's path.
            shorten_path();
            // 3. Set state to path state and decrease pointer by 1.
            state = State::Path;
            --pointer_;
          } else {
            set_query_to_base_query();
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
          set_authority_to_base_authority();
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
        //    authority ignore slashes state and increase pointer by 1.
        // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
        //    special authority ignore slashes state and decrease pointer by 1.
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/'))
          ++pointer_;
        else
          --pointer_;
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
        if (!authority_state()) return false;
        state = State::Host;
        break;

      // https://url.spec.whatwg.org/#host-state
      case State::Host:
      case State::Hostname:
        if (has_state_override && url_is_file()) {
          // 1. If state override is given and url's scheme is "file", then decrease pointer by
          //    1 and set state to file host state.
          --pointer_;
          state = State::FileHost;
          break;
        }
        if (!host_state(state)) return false;
        if (has_state_override && state == State::PathStart) return true;
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        if (!port_state(state)) return false;
        if (has_state_override) return true;
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        // 1. Set url's scheme to "file".
        if (out_.empty()) set_scheme("file");
        // 2. Set url's host to the empty string.
        set_host("");
        if (c == '/' || c == '\\') {
          // 3. If c is U+002F (/) or U+005C (\), then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to file slash state.
          state = State::FileSlash;
        } else if (base_ && base_->scheme_type_ == Url::SchemeType::File) {
          // 4. Otherwise, if base is non-null and base's scheme is "file":
          // 1. Set url's host to base's host, url's path to a clone of base's path, and url's
          //    query to base's query. (The query is copied below, where it stays.)
          set_host(std::string_view(base_->href_)
                       .substr(base_->host_start_, base_->host_end_ - base_->host_start_));
          set_path_to_base_path();
          if (c == '?') {
            // 2. If c is U+003F (?), then set url's query to the empty string and state to query
            //    state.
            begin_query();
            state = State::Query;
          } else if (c == '#') {
            // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
            //    to fragment state.
            set_query_to_base_query();
            begin_fragment();
            state = State::Fragment;
          } else if (c != kEof) {
            // 4. Otherwise, if c is not the EOF code point:
            // 1. Set url's query to null.
            if (!starts_with_a_windows_drive_letter(substring_from_pointer())) {
              // 2. If the code point substring from pointer to the end of input does not start
              //    with a Windows drive letter, then shorten url's path.
              shorten_path();
            } else {
              // 3. Otherwise: File-invalid-Windows-drive-letter validation error. Set url's path
              //    to « ».
              out_.resize(url_.path_start_);
            }
            // 4. Set state to path state and decrease pointer by 1.
            state = State::Path;
            --pointer_;
          } else {
            set_query_to_base_query();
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
          if (base_ && base_->scheme_type_ == Url::SchemeType::File) {
            // 1. Set url's host to base's host.
            const std::string_view base_href = base_->href_;
            set_host(base_href.substr(base_->host_start_, base_->host_end_ - base_->host_start_));
            // 2. If the code point substring from pointer to the end of input does not start
            //    with a Windows drive letter and base's path[0] is a normalized Windows drive
            //    letter, then append base's path[0] to url's path.
            const std::string_view base_path =
                base_href.substr(base_->path_start_, base_->path_end() - base_->path_start_);
            const std::string_view base_first_segment =
                base_path.empty() ? std::string_view()
                                  : base_path.substr(1, base_path.find('/', 1) - 1);
            if (!starts_with_a_windows_drive_letter(substring_from_pointer()) &&
                !base_path.empty() && is_normalized_windows_drive_letter(base_first_segment)) {
              out_.push_back('/');
              out_ += base_first_segment;
            }
          }
          // 2. Set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost: {
        // 2. Otherwise, append c to buffer.
        const ptrdiff_t buffer_start = pointer_;
        pointer_ = scan(pointer_,
                        [](char ch) { return ch == '/' || ch == '\\' || ch == '?' || ch == '#'; });
        const std::string_view buffer = range(buffer_start, pointer_);
        // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#),
        //    then decrease pointer by 1 and then:
        --pointer_;
        if (!has_state_override && is_windows_drive_letter(buffer)) {
          // 1. If state override is not given and buffer is a Windows drive letter,
          //    file-invalid-Windows-drive-letter-host validation error, set state to path
          //    state. (The path state reads the buffer's code points again.)
          state = State::Path;
          pointer_ = buffer_start - 1;
        } else if (buffer.empty()) {
          // 2. Otherwise, if buffer is the empty string, then:
          // 1. Set url's host to the empty string.
          set_host("");
          // 2. If state override is given, then return.
          if (has_state_override) return true;
          // 3. Set state to path start state.
          state = State::PathStart;
        } else {
          // 3. Otherwise, run these steps:
          // 1. Let host be the result of host parsing buffer with url is not special.
          // 2. If host is failure, then return failure.
          if (!set_host_to_parsed(buffer)) return false;
          // 3. If host is "localhost", then set host to the empty string.
          // 4. Set url's host to host.
          if (std::string_view(out_).substr(url_.host_start_) == "localhost") set_host("");
          // 5. If state override is given, then return.
          if (has_state_override) return true;
          // 6. Set buffer to the empty string and state to path start state.
          state = State::PathStart;
        }
        break;
      }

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
          begin_query();
          state = State::Query;
        } else if (!has_state_override && c == '#') {
          // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment
          //    to the empty string and state to fragment state.
          begin_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          // 4. Otherwise, if c is not the EOF code point:
          // 1. Set state to path state.
          state = State::Path;
          // 2. If c is not U+002F (/), then decrease pointer by 1.
          if (c != '/') --pointer_;
        } else if (has_state_override && !url_.has_host_) {
          // 5. Otherwise, if state override is given and url's host is null, append the empty
          //    string to url's path.
          append_empty_segment();
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path:
        path_state(state);
        break;

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::OpaquePath: {
        // 4. Otherwise, if c is not the EOF code point: UTF-8 percent-encode c using the C0
        //    control percent-encode set and append the result to url's path.
        const ptrdiff_t run_start = pointer_;
        pointer_ = scan(pointer_, [](char ch) { return ch == '?' || ch == '#'; });
        std::string_view run = range(run_start, pointer_);
        // 3. Otherwise, if c is U+0020 SPACE: if remaining starts with U+003F (?) or U+0023 (#),
        //    then append "%20" to url's path; otherwise, append U+0020 SPACE to url's path.
        //    (U+0020 is not in the C0 control percent-encode set; only the last code point of
        //    the run can have a "?" or "#" after it.)
        const bool space_before_query_or_fragment =
            !run.empty() && run.back() == ' ' && pointer_ < size_;
        if (space_before_query_or_fragment) run.remove_suffix(1);
        append_percent_encoded(out_, run, kC0ControlPercentEncodeSet);
        if (space_before_query_or_fragment) out_ += "%20";
        const int delimiter = c_at(pointer_);
        if (delimiter == '?') {
          // 1. If c is U+003F (?), then set url's query to the empty string and state to query
          //    state.
          begin_query();
          state = State::Query;
        } else if (delimiter == '#') {
          // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and
          //    state to fragment state.
          begin_fragment();
          state = State::Fragment;
        }
        break;
      }

      // https://url.spec.whatwg.org/#query-state
      case State::Query: {
        // 1. If encoding is not UTF-8 and ...: then set encoding to UTF-8. (It always is.)
        if (url_.query_start_ == Url::kAbsent) begin_query();
        // 3. Otherwise, if c is not the EOF code point: append c to buffer.
        const ptrdiff_t buffer_start = pointer_;
        if (has_state_override) {
          pointer_ = size_;
        } else {
          const size_t hash = input_.find('#', static_cast<size_t>(pointer_));
          pointer_ = hash == std::string_view::npos ? size_ : static_cast<ptrdiff_t>(hash);
        }
        // 2. If one of the following is true: state override is not given and c is
        //    U+0023 (#); c is the EOF code point; then:
        // 1. Let queryPercentEncodeSet be the special-query percent-encode set if url is
        //    special; otherwise the query percent-encode set.
        // 2. Percent-encode after encoding, with encoding, buffer, and queryPercentEncodeSet,
        //    and append the result to url's query.
        // 3. Set buffer to the empty string.
        append_percent_encoded(
            out_, range(buffer_start, pointer_),
            url_is_special() ? kSpecialQueryPercentEncodeSet : kQueryPercentEncodeSet);
        // 4. If c is U+0023 (#), then set url's fragment to the empty string and state to
        //    fragment state.
        if (c_at(pointer_) == '#') {
          begin_fragment();
          state = State::Fragment;
        }
        break;
      }

      // https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        if (url_.fragment_start_ == Url::kAbsent) begin_fragment();
        // 1. If c is not the EOF code point, then: UTF-8 percent-encode c using the fragment
        //    percent-encode set and append the result to url's fragment.
        append_percent_encoded(out_, substring_from_pointer(), kFragmentPercentEncodeSet);
        pointer_ = size_;
        break;
    }
    if (pointer_ >= size_) break;
  }
  // 10. Return url.
  return true;
}

// https://url.spec.whatwg.org/#authority-state, over the whole authority: the code points up
// to the EOF code point, U+002F (/), U+003F (?), U+0023 (#), or (url is special) U+005C (\).
bool UrlParser::StateMachine::authority_state() {
  ptrdiff_t end = pointer_;
  ptrdiff_t last_at_sign = -1;
  for (; (end = find_stop(end, kAuthorityStops)) < size_; ++end) {
    const char ch = input_[static_cast<size_t>(end)];
    if (ch == '@')
      last_at_sign = end;
    else if (ch != '\\' || url_is_special())
      break;
  }
  begin_authority();
  if (last_at_sign >= 0) {
    // 1. If c is U+0040 (@), then: ... 2. If atSignSeen is true, then prepend "%40" to buffer.
    //    4. For each codePoint in buffer: if codePoint is U+003A (:) and passwordTokenSeen is
    //    false, then set passwordTokenSeen to true and continue; otherwise UTF-8 percent-encode
    //    codePoint using the userinfo percent-encode set and append the result to url's
    //    password if passwordTokenSeen is true, and to url's username otherwise.
    // So the username is the userinfo up to its first U+003A (:) and the password the rest,
    // each encoded; an "@" before the last one becomes "%40" either way (it is in the set).
    const std::string_view userinfo = range(pointer_, last_at_sign);
    const size_t colon = userinfo.find(':');
    const ByteSet& userinfo_set = kUserinfoPercentEncodeSet;
    append_percent_encoded(out_, userinfo.substr(0, colon), userinfo_set);
    url_.username_end_ = offset();
    if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
      out_.push_back(':');
      append_percent_encoded(out_, userinfo.substr(colon + 1), userinfo_set);
    }
    if (offset() != url_.scheme_end_ + 3) out_.push_back('@');
    url_.host_start_ = url_.host_end_ = url_.path_start_ = offset();
    // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
    // 1. If atSignSeen is true and buffer is the empty string, host-missing validation
    //    error, return failure.
    if (last_at_sign + 1 == end) return false;
  }
  // 2. Decrease pointer by buffer's code point length + 1, set buffer to the empty string, and
  //    set state to host state. (The host starts after the last "@".)
  pointer_ = (last_at_sign >= 0 ? last_at_sign + 1 : pointer_) - 1;
  return true;
}

// https://url.spec.whatwg.org/#host-state, over the whole host.
bool UrlParser::StateMachine::host_state(State& state) {
  const ptrdiff_t buffer_start = pointer_;
  bool inside_brackets = false;
  const bool special = url_is_special();
  ptrdiff_t end = pointer_;
  for (; (end = find_stop(end, kHostStops)) < size_; ++end) {
    const char ch = input_[static_cast<size_t>(end)];
    if ((ch == ':' && !inside_brackets) || ch == '/' || ch == '?' || ch == '#' ||
        (ch == '\\' && special))
      break;
    // 4. Otherwise: 1. If c is U+005B ([), then set insideBrackets to true. 2. If c is
    //    U+005D (]), then set insideBrackets to false. 3. Append c to buffer.
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
  }
  pointer_ = end;
  const std::string_view buffer = range(buffer_start, pointer_);
  if (c_at(pointer_) == ':') {
    // 2. Otherwise, if c is U+003A (:) and insideBrackets is false:
    // 1. If buffer is the empty string, host-missing validation error, return failure.
    if (buffer.empty()) return false;
    // 2. If state override is given and state override is hostname state, then return
    //    failure.
    if (state_override_ == State::Hostname) return false;
    // 3. Let host be the result of host parsing buffer with url is not special.
    // 4. If host is failure, then return failure.
    // 5. Set url's host to host, buffer to the empty string, and state to port state.
    if (!set_host_to_parsed(buffer)) return false;
    state = State::Port;
    return true;
  }
  // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
  //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then decrease pointer by
  //    1, and:
  --pointer_;
  if (url_is_special() && buffer.empty()) {
    // 1. If url is special and buffer is the empty string, host-missing validation error,
    //    return failure.
    return false;
  } else if (state_override_ && buffer.empty() &&
             (record_.includes_credentials() || record_.port_)) {
    // 2. Otherwise, if state override is given, buffer is the empty string, and either url
    //    includes credentials or url's port is non-null, then return failure.
    return false;
  }
  // 3. Let host be the result of host parsing buffer with url is not special.
  // 4. If host is failure, then return failure.
  // 5. Set url's host to host, buffer to the empty string, and state to path start state.
  if (!set_host_to_parsed(buffer)) return false;
  state = State::PathStart;
  // 6. If state override is given, then return. (The caller does.)
  return true;
}

// https://url.spec.whatwg.org/#port-state, over the whole port.
bool UrlParser::StateMachine::port_state(State& state) {
  // 1. If c is an ASCII digit, append c to buffer.
  const ptrdiff_t buffer_start = pointer_;
  uint32_t port = 0;
  pointer_ = scan(pointer_, [&port](char ch) {
    if (!is_ascii_digit(static_cast<unsigned char>(ch))) return true;
    // The value saturates: past 0xFFFF it fails below.
    if (port <= 0xFFFF) port = port * 10 + static_cast<uint32_t>(ch - '0');
    return false;
  });
  const int c = c_at(pointer_);
  if (c == kEof || c == '/' || c == '?' || c == '#' || (url_is_special() && c == '\\') ||
      state_override_) {
    // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); or state override
    //    is given, then:
    // 1. If buffer is not the empty string:
    if (pointer_ != buffer_start) {
      // 1. Let port be the mathematical integer value that is represented by buffer in
      //    radix-10 using ASCII digits for digits with values 0 through 9.
      // 2. If port is not a 16-bit unsigned integer, port-out-of-range validation error,
      //    return failure.
      if (port > 0xFFFF) return false;
      // 3. Set url's port to null, if port is url's scheme's default port; otherwise to port.
      if (default_port_of(url_.scheme_type_) == static_cast<uint16_t>(port))
        set_port(std::nullopt);
      else
        set_port(static_cast<uint16_t>(port));
      // 4. Set buffer to the empty string.
      // 5. If state override is given, then return. (The caller does.)
      if (state_override_) return true;
    }
    // 2. If state override is given, then return failure.
    if (state_override_) return false;
    // 3. Set state to path start state and decrease pointer by 1.
    state = State::PathStart;
    --pointer_;
    return true;
  }
  // 3. Otherwise, port-invalid validation error, return failure.
  return false;
}

// https://url.spec.whatwg.org/#path-state, a segment at a time.
void UrlParser::StateMachine::path_state(State& state) {
  const bool has_state_override = state_override_.has_value();
  for (;;) {
    // 2. Otherwise, run these steps: ... 3. UTF-8 percent-encode c using the path
    //    percent-encode set and append the result to buffer.
    const ptrdiff_t buffer_start = pointer_;
    bool needs_encoding = false;
    const bool special = url_is_special();
    ptrdiff_t end = pointer_;
    for (; (end = find_stop(end, kPathSegmentStops)) < size_; ++end) {
      const char ch = input_[static_cast<size_t>(end)];
      if (ch == '/' || (ch == '\\' && special) || (!has_state_override && (ch == '?' || ch == '#')))
        break;
      needs_encoding |= kPathPercentEncodeSet.contains(ch);
    }
    pointer_ = end;
    const std::string_view buffer = range(buffer_start, pointer_);
    const int c = c_at(pointer_);
    // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is
    //    special and c is U+005C (\); state override is not given and c is U+003F (?) or
    //    U+0023 (#); then:
    // 1. If url is special and c is U+005C (\), invalid-reverse-solidus validation error.
    const bool is_slash = is_path_slash(c);
    // OPTIMIZATION: a dot segment is at most six code points and starts with "." or "%".
    const bool maybe_dot_segment =
        buffer.size() <= 6 && !buffer.empty() && (buffer[0] == '.' || buffer[0] == '%');
    if (maybe_dot_segment && is_double_dot_url_path_segment(buffer)) {
      // 2. If buffer is a double-dot URL path segment, then:
      // 1. Shorten url's path.
      shorten_path();
      // 2. If neither c is U+002F (/), nor url is special and c is U+005C (\), append the
      //    empty string to url's path.
      if (!is_slash) append_empty_segment();
    } else if (maybe_dot_segment && is_single_dot_url_path_segment(buffer)) {
      // 3. Otherwise, if buffer is a single-dot URL path segment and if neither c is
      //    U+002F (/), nor url is special and c is U+005C (\), append the empty string to
      //    url's path.
      if (!is_slash) append_empty_segment();
    } else {
      // 4. Otherwise, if buffer is not a single-dot URL path segment, then:
      out_.push_back('/');
      if (url_is_file() && out_.size() == url_.path_start_ + 1 && is_windows_drive_letter(buffer)) {
        // 1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive
        //    letter, then replace the second code point in buffer with U+003A (:).
        out_.push_back(buffer[0]);
        out_.push_back(':');
      } else {
        // 2. Append buffer to url's path.
        if (needs_encoding)
          append_percent_encoded(out_, buffer, kPathPercentEncodeSet);
        else
          out_ += buffer;
      }
    }
    // 5. Set buffer to the empty string.
    if (!is_slash) {
      if (c == '?') {
        // 6. If c is U+003F (?), then set url's query to the empty string and state to query
        //    state.
        begin_query();
        state = State::Query;
      } else if (c == '#') {
        // 7. If c is U+0023 (#), then set url's fragment to the empty string and state to
        //    fragment state.
        begin_fragment();
        state = State::Fragment;
      }
      return;
    }
    // The next segment starts after the slash.
    ++pointer_;
  }
}

std::optional<Url> UrlParser::basic_url_parse(std::string_view input_bytes, const Url* base) {
  // 1. If url is not given: 1. Set url to a new URL. 2-3. (Trim leading and trailing C0
  //    control or space.)
  const PreparedInput input(input_bytes, /*trim=*/true);
  std::optional<Url> result(std::in_place);
  Url& url = *result;
  url.href_.clear();
  url.href_.reserve(input.view().size() + (base ? base->href_.size() : 0) + 1);
  if (!StateMachine(input.view(), base, url, std::nullopt, nullptr).run()) return std::nullopt;
  // The serializer's "/." before a path that would read as an authority: a null host, a list
  // path of more than one segment whose first segment is empty.
  if (!url.has_host_ && !url.opaque_path_ &&
      std::string_view(url.href_).substr(url.path_start_, 2) == "//") {
    url.href_.insert(url.path_start_, "/.");
    url.path_start_ += 2;
    if (url.query_start_ != Url::kAbsent) url.query_start_ += 2;
    if (url.fragment_start_ != Url::kAbsent) url.fragment_start_ += 2;
  }
  return result;
}

bool UrlParser::basic_url_parse(std::string_view input_bytes, Url& url, State state_override) {
  const PreparedInput input(input_bytes, /*trim=*/false);
  // The run writes from the overridden component on: the record it starts from keeps the
  // components before it (and the component itself where the state appends to it); those after
  // it come back from url unless the run wrote them.
  const Parts original = parts_of(url);
  Parts prefix = original;
  switch (state_override) {
    case State::Hostname:
    case State::Port:
      prefix.port.reset();
      prefix.opaque_path = false;
      prefix.path = {};
      prefix.query.reset();
      prefix.fragment.reset();
      break;
    case State::PathStart:
    case State::OpaquePath:
      prefix.query.reset();
      prefix.fragment.reset();
      break;
    case State::Query:
      if (!prefix.query) prefix.query = std::string_view();
      prefix.fragment.reset();
      break;
    case State::Fragment:
      if (!prefix.fragment) prefix.fragment = std::string_view();
      break;
    default:
      assert(false && "a state override the URL Pattern canonicalization does not use");
      return false;
  }
  Url written = assemble(prefix);
  if (!StateMachine(input.view(), nullptr, written, state_override, &url).run()) return false;
  Parts result = parts_of(written);
  if (state_override == State::Hostname) result.port = original.port;
  if (state_override == State::Hostname || state_override == State::Port) {
    result.opaque_path = original.opaque_path;
    result.path = original.path;
  }
  if (!result.query) result.query = original.query;
  if (!result.fragment) result.fragment = original.fragment;
  url = assemble(result);
  return true;
}

void UrlParser::set_the_username(Url& url, std::string_view username) {
  // Set url's username to the result of running UTF-8 percent-encode on username using the
  // userinfo percent-encode set.
  const std::string encoded = utf8_percent_encode(username, PercentEncodeSet::Userinfo);
  Parts parts = parts_of(url);
  parts.username = encoded;
  url = assemble(parts);
}

void UrlParser::set_the_password(Url& url, std::string_view password) {
  // Set url's password to the result of running UTF-8 percent-encode on password using the
  // userinfo percent-encode set.
  const std::string encoded = utf8_percent_encode(password, PercentEncodeSet::Userinfo);
  Parts parts = parts_of(url);
  parts.password = encoded;
  url = assemble(parts);
}

}  // namespace qel::web
