// libFuzzer target: the basic URL parser never crashes, and a parsed URL's serialization parses
// back to the same serialization.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qel/web/url.h"

namespace {

// On a mismatch the target aborts, which libFuzzer records as a crash. The href must parse again
// without a base to exactly the same string.
void check_round_trip(const qel::web::Url& url) {
  const std::string href = url.href();
  const auto reparsed = qel::web::Url::parse(href);
  if (!reparsed || reparsed->href() != href) {
    std::fprintf(stderr, "href does not round-trip: %s -> %s\n", href.c_str(),
                 reparsed ? reparsed->href().c_str() : "failure");
    std::abort();
  }
  (void)url.origin().ascii_serialization();
  (void)url.host();
  (void)url.search();
  (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Both bases are parsed once per process and reused for every input.
  static const auto base = qel::web::Url::parse("https://user:pw@base.example:8080/a/b/c?q#f");
  static const auto file_base = qel::web::Url::parse("file:///C:/dir/file");
  if (auto url = qel::web::Url::parse(input)) check_round_trip(*url);
  // Resolving the input against a base with credentials, a port, a query and a fragment, and then
  // against a file base with a drive letter, reaches relative-resolution paths that a bare parse
  // skips.
  if (auto url = qel::web::Url::parse(input, &*base)) check_round_trip(*url);
  if (auto url = qel::web::Url::parse(input, &*file_base)) check_round_trip(*url);
  (void)qel::web::domain_to_ascii(input);
  return 0;
}
