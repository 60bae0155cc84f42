// Reads a vendored WPT JSON file; its lone surrogates read as U+FFFD, as a
// USVString conversion makes them.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "qel/base/json_text.h"

namespace qel::web::testing {

inline nlohmann::json load_wpt_json(const std::string& name) {
  std::ifstream file(std::string(QEL_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return qel::read_json(contents.str()).value();
}

}  // namespace qel::web::testing
