// Trimming of ASCII character sets off the ends of a string view; comparing
// secrets; text as XML character data.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// The ASCII whitespace of HTML and HTTP headers (no vertical tab).
inline constexpr std::string_view kAsciiWhitespace = " \t\n\f\r";
// What std::isspace takes in the "C" locale.
inline constexpr std::string_view kCSpace = " \t\n\v\f\r";
// The blanks around keys and values of INI-like files (desktop entries, user-dirs).
inline constexpr std::string_view kSpaceOrTab = " \t";

constexpr std::string_view trim_start(std::string_view text,
                                      std::string_view set = kAsciiWhitespace) {
  const std::size_t first = text.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

constexpr std::string_view trim_end(std::string_view text,
                                    std::string_view set = kAsciiWhitespace) {
  const std::size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

constexpr std::string_view trim(std::string_view text, std::string_view set = kAsciiWhitespace) {
  return trim_end(trim_start(text, set), set);
}

// Compares without an early exit, so the time taken says nothing about a
// secret's bytes (only whether the lengths differ).
inline bool equal_in_constant_time(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// Whether '"' and "'" become entities too, for text that may stand in an attribute value.
enum class XmlQuotes { Kept, Escaped };

// Text as XML character data (and GLib markup): "&", "<" and ">" as entities.
inline std::string escape_xml_text(std::string_view text, XmlQuotes quotes = XmlQuotes::Kept) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == XmlQuotes::Escaped ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes == XmlQuotes::Escaped ? "&apos;" : "'";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace qel
