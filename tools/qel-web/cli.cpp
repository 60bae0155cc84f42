/*
 * Turns each line of JSON on input into one line of JSON on output, in one of two modes that run
 * picks. Each line goes through parse_object first. url_line hands the input and optional base to
 * Url::parse and reports the URL API's getters. urlpattern_line resolves the "pattern" array into
 * UrlPattern::create's arguments, runs test and exec on the "inputs", and serializes the match. A
 * malformed request or a failed step becomes an {"error": ...} line instead of stopping the loop,
 * so output lines stay one to one with input lines.
 */
#include "cli.h"

#include <nlohmann/json.hpp>

#include "qel/base/json_text.h"
#include "qel/web/url.h"
#include "qel/web/urlpattern.h"

namespace qel::web::cli {

namespace {

using Json = nlohmann::ordered_json;

// Json is ordered_json, which keeps keys in insertion order, so every answer lists its keys as
// written here, with href first in url_answer.
std::string error_line(const std::string& message) {
  return Json{{"error", message}}.dump();
}

// Parses a line as a JSON object; the error text otherwise.
Result<Json> parse_object(std::string_view line) {
  Result<Json> value = read_json<Json>(line);
  if (!value) return fail("the line is not JSON");
  if (!value->is_object()) return fail("the line is not a JSON object");
  return value;
}

// ---- url

Json url_answer(const Url& url) {
  return Json{{"href", url.href()},
              {"protocol", url.protocol()},
              {"username", url.username()},
              {"password", url.password()},
              {"host", url.host()},
              {"hostname", url.hostname()},
              {"port", url.port()},
              {"pathname", url.pathname()},
              {"search", url.search()},
              {"hash", url.hash()},
              {"origin", url.origin().ascii_serialization()}};
}

// ---- urlpattern: the JavaScript arguments, resolved as WebIDL resolves the overloads.

constexpr const char* kInitKeys[] = {"protocol", "username", "password", "hostname", "port",
                                     "pathname", "search",   "hash",     "baseURL"};

// Copies each key of kInitKeys that is present into the field at the same index of fields, so both
// arrays must keep the same order. Absent keys stay nullopt, a present non-string value fails the
// whole init, and keys outside the list are ignored.
Result<UrlPatternInit> to_init(const Json& object) {
  UrlPatternInit init;
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                          &init.hostname, &init.port,     &init.pathname,
                                          &init.search,   &init.hash,     &init.base_url};
  for (size_t i = 0; i < std::size(kInitKeys); ++i) {
    if (!object.contains(kInitKeys[i])) continue;
    const Json& value = object.at(kInitKeys[i]);
    if (!value.is_string()) return fail(std::string("\"") + kInitKeys[i] + "\" is not a string");
    *fields[i] = value.get<std::string>();
  }
  return init;
}

Result<UrlPatternInput> to_input(const Json& value) {
  if (value.is_string()) return UrlPatternInput(value.get<std::string>());
  if (value.is_object()) {
    QEL_TRY_ASSIGN(UrlPatternInit init, to_init(value));
    return UrlPatternInput(std::move(init));
  }
  return fail("an input is neither a string nor an object");
}

// Only ignoreCase is read; a missing key leaves the default and other keys are ignored.
Result<UrlPatternOptions> to_options(const Json& value) {
  if (!value.is_object()) return fail("the options are not an object");
  UrlPatternOptions options;
  if (value.contains("ignoreCase")) {
    if (!value.at("ignoreCase").is_boolean()) return fail("\"ignoreCase\" is not a boolean");
    options.ignore_case = value.at("ignoreCase").get<bool>();
  }
  return options;
}

// new URLPattern(...pattern)
Result<UrlPattern> construct(const Json& pattern) {
  // With no arguments the pattern is built from an empty init. With two or three arguments, the
  // second decides the overload: a string is a base URL and may be followed by options; anything
  // else must be the options alone. For example, ["/a", {"ignoreCase": true}] gives no base and
  // ignore_case true, while ["/a", {}, {}] fails.
  if (pattern.empty()) return UrlPattern::create(UrlPatternInit{});
  if (pattern.size() > 3) return fail("too many pattern arguments");
  QEL_TRY_ASSIGN(const UrlPatternInput input, to_input(pattern[0]));
  std::optional<std::string> base_url;
  UrlPatternOptions options;
  if (pattern.size() >= 2) {
    if (pattern[1].is_string()) {
      base_url = pattern[1].get<std::string>();
      if (pattern.size() == 3) {
        QEL_TRY_ASSIGN(options, to_options(pattern[2]));
      }
    } else if (pattern.size() == 3) {
      return fail("the base URL is not a string");
    } else {
      QEL_TRY_ASSIGN(options, to_options(pattern[1]));
    }
  }
  return UrlPattern::create(input, base_url, options);
}

// Inverse of to_init: a string input is returned as is, and an init becomes an object holding only
// the fields that are set, in kInitKeys order.
Json input_to_json(const UrlPatternInput& input) {
  if (const auto* text = std::get_if<std::string>(&input)) return *text;
  const auto& init = std::get<UrlPatternInit>(input);
  const std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                                &init.hostname, &init.port,     &init.pathname,
                                                &init.search,   &init.hash,     &init.base_url};
  Json object = Json::object();
  for (size_t i = 0; i < std::size(kInitKeys); ++i) {
    if (*fields[i]) object[kInitKeys[i]] = **fields[i];
  }
  return object;
}

// A group without a value becomes JSON null, so its name still appears in the answer.
Json component_to_json(const UrlPatternComponentResult& component) {
  Json groups = Json::object();
  for (const auto& [name, value] : component.groups)
    groups[name] = value ? Json(*value) : Json(nullptr);
  return Json{{"input", component.input}, {"groups", std::move(groups)}};
}

Json match_to_json(const UrlPatternResult& result) {
  Json inputs = Json::array();
  for (const auto& input : result.inputs) inputs.push_back(input_to_json(input));
  return Json{{"inputs", std::move(inputs)},
              {"protocol", component_to_json(result.protocol)},
              {"username", component_to_json(result.username)},
              {"password", component_to_json(result.password)},
              {"hostname", component_to_json(result.hostname)},
              {"port", component_to_json(result.port)},
              {"pathname", component_to_json(result.pathname)},
              {"search", component_to_json(result.search)},
              {"hash", component_to_json(result.hash)}};
}

Result<Json> urlpattern_answer(const Json& request) {
  if (!request.contains("pattern")) return fail("missing key \"pattern\"");
  if (!request.at("pattern").is_array()) return fail("\"pattern\" is not an array");
  // A missing "inputs" key reads as an empty array.
  const Json inputs = request.value("inputs", Json::array());
  if (!inputs.is_array()) return fail("\"inputs\" is not an array");
  if (inputs.size() > 2) return fail("too many inputs");
  QEL_TRY_ASSIGN(const UrlPattern pattern, construct(request.at("pattern")));
  // With no inputs, the pattern is matched against an empty init.
  UrlPatternInput input = UrlPatternInit{};
  if (!inputs.empty()) {
    QEL_TRY_ASSIGN(input, to_input(inputs[0]));
  }
  std::optional<std::string> base_url;
  if (inputs.size() == 2) {
    if (!inputs[1].is_string()) return fail("the base URL input is not a string");
    base_url = inputs[1].get<std::string>();
  }
  // test and exec both run on the same input and base URL. An error from either becomes the error
  // line, and exec's nullopt becomes a null match.
  QEL_TRY_ASSIGN(const bool result, pattern.test(input, base_url));
  QEL_TRY_ASSIGN(const auto match, pattern.exec(input, base_url));
  return Json{{"result", result}, {"match", match ? match_to_json(*match) : Json(nullptr)}};
}

}  // namespace

std::string url_line(std::string_view line) {
  auto request = parse_object(line);
  if (!request) return error_line(request.error());
  // Both keys are required; a null "base" parses the input without a base.
  if (!request->contains("input")) return error_line("missing key \"input\"");
  if (!request->contains("base")) return error_line("missing key \"base\"");
  const Json& input = request->at("input");
  const Json& base = request->at("base");
  if (!input.is_string()) return error_line("\"input\" is not a string");
  if (!base.is_string() && !base.is_null())
    return error_line("\"base\" is neither a string nor null");
  const auto url = base.is_null() ? Url::parse(input.get<std::string>())
                                  : Url::parse(input.get<std::string>(), base.get<std::string>());
  // A parse failure is a valid answer rather than a malformed line, so it gets its own shape
  // instead of an error line.
  if (!url) return Json{{"failure", true}}.dump();
  return url_answer(*url).dump();
}

std::string urlpattern_line(std::string_view line) {
  auto request = parse_object(line);
  if (!request) return error_line(request.error());
  auto answer = urlpattern_answer(*request);
  if (!answer) return error_line(answer.error());
  return answer->dump();
}

// Any mode other than "url" or "urlpattern" leaves answer null and returns 2 before reading input.
int run(std::string_view mode, std::istream& in, std::ostream& out) {
  std::string (*answer)(std::string_view) = nullptr;
  if (mode == "url") answer = url_line;
  if (mode == "urlpattern") answer = urlpattern_line;
  if (!answer) return 2;
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing carriage return so CRLF input is answered the same as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << answer(line) << '\n';
  }
  out.flush();
  // End of input ends the loop normally; only a stream marked bad gives 1.
  return in.bad() ? 1 : 0;
}

}  // namespace qel::web::cli
