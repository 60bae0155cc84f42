// qel-web: the web layer's parsers over JSON lines, so their results can be
// compared case by case with any other implementation of the standards.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace qel::web::cli {

// One input line of `qel-web url`: {"input": "...", "base": "..." | null}. The answer is one
// JSON line (without the newline): the URL API's values, {"failure": true}, or {"error": "..."}
// for a line that is not such an object.
std::string url_line(std::string_view line);

// One input line of `qel-web urlpattern`: {"pattern": [constructor arguments], "inputs": [test
// and exec arguments]}. The answer: {"result": bool, "match": exec's result or null}, or
// {"error": "..."} when the line is malformed, the pattern does not compile or the inputs are
// rejected.
std::string urlpattern_line(std::string_view line);

// Runs a mode over every line of `in`, one answer line each. Returns the process exit code:
// 0 when every line was read, 2 for an unknown mode.
int run(std::string_view mode, std::istream& in, std::ostream& out);

}  // namespace qel::web::cli
