// Reads a vendored WPT JSON file. JavaScript strings may hold lone surrogates,
// which no UTF-8 JSON reader accepts; a USVString conversion turns each into
// U+FFFD, so the escapes are rewritten that way before parsing.
#pragma once

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace qel::web::testing {

inline bool is_hex_escape_at(const std::string& text, size_t i, char lo, char hi) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
  const char d = static_cast<char>(text[i + 2] | 0x20);
  const char e = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 3])));
  return d == 'd' && e >= lo && e <= hi;
}

inline std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
      continue;
    }
    const bool high = is_hex_escape_at(text, i, '8', 'B');
    const bool low = is_hex_escape_at(text, i, 'C', 'F');
    if (high && is_hex_escape_at(text, i + 6, 'C', 'F')) {
      out.append(text, i, 12);
      i += 12;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

inline nlohmann::json load_wpt_json(const std::string& name) {
  std::ifstream file(std::string(QEL_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(contents.str()));
}

}  // namespace qel::web::testing
