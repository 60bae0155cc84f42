// Reading JSON text as pages write it. JavaScript strings may hold lone
// surrogates, and JSON.stringify writes each as an escape ("\ud800") that no
// UTF-8 JSON reader accepts; the web platform turns them into U+FFFD when the
// string becomes a USV string, and so does this reader. Every JSON text that
// comes from a page or a test file is read here.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "qel/base/expected.h"

namespace qel {

namespace json_text_detail {

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1.
inline long escaped_unit_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

inline bool is_high_surrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool is_low_surrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace json_text_detail

// Whether `text` holds the escape of a lone surrogate.
inline bool has_lone_surrogate(std::string_view text) {
  using namespace json_text_detail;
  for (std::size_t i = text.find('\\'); i != std::string_view::npos;) {
    const long unit = escaped_unit_at(text, i);
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit_at(text, i + 6))) {
      i = text.find('\\', i + 12);
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      return true;
    } else {
      // Any other escape, "\\" included, is passed whole.
      i = text.find('\\', i + 2);
    }
  }
  return false;
}

// `text` with every escape of a lone surrogate written as "\ufffd"; escaped
// pairs and everything else unchanged.
inline std::string with_lone_surrogates_replaced(std::string_view text) {
  using namespace json_text_detail;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    const long unit = escaped_unit_at(text, i);
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit_at(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out += "\\ufffd";
      i += 6;
    } else {
      // Any other escape, "\\" included, is copied whole so that its second
      // character never starts one.
      out.append(text.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

// The JSON value of `text`, lone surrogates read as U+FFFD; the error is the
// reader's description of where the text stops being JSON.
template <class JsonT = nlohmann::json>
Result<JsonT> read_json(std::string_view text) {
  try {
    // Copied only in the rare case that needs it.
    if (!has_lone_surrogate(text)) return JsonT::parse(text);
    return JsonT::parse(with_lone_surrogates_replaced(text));
  } catch (const typename JsonT::parse_error& error) {
    std::string reason = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: …"
    if (const std::size_t end = reason.find("] ");
        reason.starts_with("[json.") && end != std::string::npos)
      reason.erase(0, end + 2);
    return fail(std::move(reason));
  }
}

}  // namespace qel
