// qel-web: one answer line per input line, bad lines included.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli.h"

namespace qel::web::cli {
namespace {

using nlohmann::json;

// "../b" against "/a/c" resolves to "/b". The host is lower-cased and the default port 443 is
// dropped from href, host, port and origin.
TEST(QelWebTool, AnswersUrlLines) {
  const json parsed =
      json::parse(url_line(R"({"input": "../b?x#y", "base": "https://H.example:443/a/c"})"));
  EXPECT_EQ(parsed, json::parse(R"({"href": "https://h.example/b?x#y", "protocol": "https:",
      "username": "", "password": "", "host": "h.example", "hostname": "h.example", "port": "",
      "pathname": "/b", "search": "?x", "hash": "#y", "origin": "https://h.example"})"));
  // A URL that does not parse gives exactly {"failure":true}, which is kept apart from the "error"
  // answer for malformed lines.
  EXPECT_EQ(url_line(R"({"input": "https://[::1", "base": null})"), R"({"failure":true})");
  // A base that is not itself a URL is also a failure, not an error.
  EXPECT_EQ(url_line(R"({"input": "x", "base": "not a base"})"), R"({"failure":true})");
}

TEST(QelWebTool, AnswersUrlPatternLines) {
  const json matched = json::parse(urlpattern_line(
      R"({"pattern": [{"pathname": "/b/:id"}], "inputs": ["https://h.example/b/7"]})"));
  EXPECT_EQ(matched.at("result"), true);
  EXPECT_EQ(matched.at("match").at("pathname"),
            json::parse(R"({"input": "/b/7", "groups": {"id": "7"}})"));
  // The match echoes the inputs as given, next to the per-component results.
  EXPECT_EQ(matched.at("match").at("inputs"), json::parse(R"(["https://h.example/b/7"])"));
  // A valid pattern that does not match gives result false with a null match, not an error.
  EXPECT_EQ(
      urlpattern_line(R"({"pattern": ["https://h.example/x"], "inputs": [{"pathname": "/y"}]})"),
      R"({"result":false,"match":null})");
  // A pattern that does not compile is reported as an "error" key, not as a non-match.
  EXPECT_TRUE(json::parse(urlpattern_line(R"({"pattern": ["https://h.example/("], "inputs": []})"))
                  .contains("error"));
  // A second input, taken as a base URL, is refused after a dictionary input, so this line is an
  // error too.
  EXPECT_TRUE(
      json::parse(urlpattern_line(
                      R"({"pattern": [{"pathname": "/"}], "inputs": [{}, "https://h.example"]})"))
          .contains("error"));
}

// JSON.stringify writes a lone surrogate as an escape; it reads as U+FFFD, as
// the page's USVString conversion makes it.
TEST(QelWebTool, LoneSurrogatesReadAsReplacementCharacters) {
  // Each lone surrogate escape becomes the replacement character and is percent-encoded as its
  // three UTF-8 bytes, in the path as well as the query.
  EXPECT_EQ(json::parse(url_line(R"({"input": "https://h.example/\ud800?\udfff", "base": null})"))
                .at("href"),
            "https://h.example/%EF%BF%BD?%EF%BF%BD");
  // A proper surrogate pair joins into one code point and is encoded as four bytes.
  EXPECT_EQ(json::parse(url_line(R"({"input": "https://h.example/\ud83d\udeb2", "base": null})"))
                .at("pathname"),
            "/%F0%9F%9A%B2");
  // The WPT case: the pattern's pathname is "%EF%BF%BD%20%EF%BF%BD".
  for (const char* input : {"%EF%BF%BD%20%EF%BF%BD", "\\ud83d \\udeb2"}) {
    // Both the already-encoded input and the raw lone surrogates must match, since both turn into
    // the same pathname as the pattern.
    const json answer = json::parse(urlpattern_line(
        std::string(R"({"pattern": [{"pathname": "\ud83d \udeb2"}], "inputs": [{"pathname": ")") +
        input + R"("}]})"));
    // value() with a default of false turns an error answer into a plain failed check instead of
    // an exception.
    EXPECT_EQ(answer.value("result", false), true) << answer.dump();
  }
}

// The bad lines are an empty line, non-JSON, a non-object, a missing input, a missing base and a
// non-string input. Each is answered with an error object rather than throwing. The base key must
// be present even when it is null.
TEST(QelWebTool, BadLinesGetOneErrorLineEach) {
  for (const char* bad : {"", "not json", "[1, 2]", R"({"base": null})", R"({"input": "x"})",
                          R"({"input": 1, "base": null})"}) {
    const json answer = json::parse(url_line(bad));
    EXPECT_TRUE(answer.contains("error")) << bad;
  }
  EXPECT_TRUE(json::parse(urlpattern_line(R"({"inputs": []})")).contains("error"));
}

// The executable end to end: four lines in, four lines out, exit code 0.
TEST(QelWebTool, ExecutableReadsEveryLine) {
  const std::string input_path = ::testing::TempDir() + "qel_web_tool_input.jsonl";
  {
    std::ofstream input(input_path);
    input << R"({"input": "HTTP://A.example:80/", "base": null})"
          << "\n"
          << "garbage\n"
          << R"({"input": "http://a b/", "base": null})"
          << "\n"
          << R"({"input": "mailto:x@y"})"
          << "\n";
  }
  // QEL_WEB_TOOL is the tool's path, set by the build. The "url" mode reads the JSON lines from
  // stdin.
  FILE* pipe = popen((std::string(QEL_WEB_TOOL) + " url < " + input_path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  // The tool exits 0 even though two of its lines were bad.
  EXPECT_EQ(status, 0);
  std::istringstream lines(output);
  std::string line;
  std::vector<json> answers;
  while (std::getline(lines, line)) answers.push_back(json::parse(line));
  // One answer per input line, with the garbage line and the line missing its base included.
  ASSERT_EQ(answers.size(), 4u);
  // Scheme and host are lower-cased and the default port 80 is dropped.
  EXPECT_EQ(answers[0].at("href"), "http://a.example/");
  EXPECT_TRUE(answers[1].contains("error"));
  // A space in the host makes the URL fail to parse, which is a failure and not an error.
  EXPECT_EQ(answers[2], json::parse(R"({"failure": true})"));
  EXPECT_TRUE(answers[3].contains("error"));
  std::remove(input_path.c_str());
}

}  // namespace
}  // namespace qel::web::cli
