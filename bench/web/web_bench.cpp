// The web layer's hot paths: parsing a typical https URL, and one test of a compiled pattern.
// BM_ParseUrlList/typical and /wpt parse whole lists, the same ones bench/web/compare_node.py
// gives Node's URL: bench/web/typical_https_urls.txt and the inputs of urltestdata.json that
// parse (each with its base).
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qel/web/url.h"
#include "qel/web/urlpattern.h"
#include "wpt_json.h"

namespace {

// One list item: the input string and, for urltestdata entries, an optional base.
struct ListEntry {
  std::string input;
  std::optional<std::string> base;
};

std::vector<ListEntry> typical_list() {
  std::vector<ListEntry> list;
  // If the file cannot be opened, the list is empty; otherwise every line, including empty ones,
  // becomes an entry without a base.
  std::ifstream file(std::string(QEL_SOURCE_DIR) + "/bench/web/typical_https_urls.txt");
  for (std::string line; std::getline(file, line);) list.push_back({line, std::nullopt});
  return list;
}

std::vector<ListEntry> wpt_list() {
  std::vector<ListEntry> list;
  for (const auto& entry : qel::web::testing::load_wpt_json("urltestdata.json")) {
    // Skips items that are not objects and those whose failure field is true, so only inputs
    // expected to parse remain. A null base means the input is parsed without one.
    if (!entry.is_object() || entry.value("failure", false)) continue;
    std::optional<std::string> base;
    if (!entry.at("base").is_null()) base = entry.at("base").get<std::string>();
    list.push_back({entry.at("input").get<std::string>(), base});
  }
  return list;
}

// Parses every entry of the list once per iteration; ns_per_url is the time of one entry.
void BM_ParseUrlList(benchmark::State& state, const std::vector<ListEntry>& list) {
  size_t href_bytes = 0;
  for (auto _ : state) {
    for (const ListEntry& entry : list) {
      auto url = entry.base ? qel::web::Url::parse(entry.input, *entry.base)
                            : qel::web::Url::parse(entry.input);
      // Summing the href sizes makes each parse result used, so the work cannot be dropped.
      href_bytes += url ? url->href().size() : 0;
      benchmark::DoNotOptimize(url);
    }
  }
  benchmark::DoNotOptimize(href_bytes);
  // The counter's value is the list size. kIsIterationInvariantRate turns it into URLs per second,
  // and kInvert flips that into seconds per URL. For example, 1,000 URLs per iteration at 50 µs
  // gives 5e-8.
  state.counters["urls"] = static_cast<double>(list.size());
  state.counters["ns_per_url"] = benchmark::Counter(
      static_cast<double>(list.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr std::string_view kTypicalUrl =
    "https://app.qel.example/workspace/projects/42/board?view=kanban&filter=open#card-1337";

void BM_ParseHttpsUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto url = qel::web::Url::parse(kTypicalUrl);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseHttpsUrl);

void BM_SerializeHttpsUrl(benchmark::State& state) {
  // Parsed once, outside the loop, so only href() is timed. The literal must parse, because url is
  // dereferenced without a check.
  const auto url = qel::web::Url::parse(kTypicalUrl);
  for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(BM_SerializeHttpsUrl);

// An origin pattern as the permission tables use it, against an already parsed page URL.
qel::web::UrlPattern origin_pattern() {
  // Starts from the origin string, then sets pathname, search and hash to the wildcard, so any URL
  // of that origin matches.
  auto init = *qel::web::parse_constructor_string("https://app.qel.example");
  init.pathname = "*";
  init.search = "*";
  init.hash = "*";
  return *qel::web::UrlPattern::create(init);
}

void BM_UrlPatternTestParsedUrl(benchmark::State& state) {
  const auto pattern = origin_pattern();
  // The URL is parsed once here, so each iteration times only the match.
  const auto url = qel::web::Url::parse(kTypicalUrl);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(*url));
}
BENCHMARK(BM_UrlPatternTestParsedUrl);

void BM_UrlPatternTestString(benchmark::State& state) {
  const auto pattern =
      *qel::web::UrlPattern::create(std::string("https://app.qel.example/workspace/:section/*"));
  const std::string input(kTypicalUrl);
  // This overload takes a string, so every test also parses the input URL.
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(input));
}
BENCHMARK(BM_UrlPatternTestString);

void BM_UrlPatternCompile(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration compiles a fresh pattern from the constructor string.
    auto pattern = qel::web::UrlPattern::create(std::string("https://app.qel.example"));
    benchmark::DoNotOptimize(pattern);
  }
}
BENCHMARK(BM_UrlPatternCompile);

}  // namespace

int main(int argc, char** argv) {
  // Static so that the captureless lambdas can refer to them. They are loaded before any benchmark
  // runs, so reading the files is not timed.
  static const std::vector<ListEntry> typical = typical_list();
  static const std::vector<ListEntry> wpt = wpt_list();
  benchmark::RegisterBenchmark("BM_ParseUrlList/typical",
                               [](benchmark::State& state) { BM_ParseUrlList(state, typical); });
  benchmark::RegisterBenchmark("BM_ParseUrlList/wpt",
                               [](benchmark::State& state) { BM_ParseUrlList(state, wpt); });
  // Registration comes before Initialize, and any flag the library does not recognise makes main
  // return 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
