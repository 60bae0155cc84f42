// The web layer's hot paths: parsing a typical https URL, and one test of a compiled pattern.
#include <benchmark/benchmark.h>

#include "qel/web/url.h"
#include "qel/web/urlpattern.h"

namespace {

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
  const auto url = qel::web::Url::parse(kTypicalUrl);
  for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(BM_SerializeHttpsUrl);

// An origin pattern as the permission tables use it, against an already parsed page URL.
qel::web::UrlPattern origin_pattern() {
  auto init = *qel::web::parse_constructor_string("https://app.qel.example");
  init.pathname = "*";
  init.search = "*";
  init.hash = "*";
  return *qel::web::UrlPattern::create(init);
}

void BM_UrlPatternTestParsedUrl(benchmark::State& state) {
  const auto pattern = origin_pattern();
  const auto url = qel::web::Url::parse(kTypicalUrl);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(*url));
}
BENCHMARK(BM_UrlPatternTestParsedUrl);

void BM_UrlPatternTestString(benchmark::State& state) {
  const auto pattern =
      *qel::web::UrlPattern::create(std::string("https://app.qel.example/workspace/:section/*"));
  const std::string input(kTypicalUrl);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(input));
}
BENCHMARK(BM_UrlPatternTestString);

void BM_UrlPatternCompile(benchmark::State& state) {
  for (auto _ : state) {
    auto pattern = qel::web::UrlPattern::create(std::string("https://app.qel.example"));
    benchmark::DoNotOptimize(pattern);
  }
}
BENCHMARK(BM_UrlPatternCompile);

}  // namespace

BENCHMARK_MAIN();
