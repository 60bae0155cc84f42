// qel-web url|urlpattern < lines.jsonl
#include <iostream>
#include <string_view>

#include "cli.h"

namespace {

constexpr std::string_view kUsage =
    "usage: qel-web url|urlpattern\n"
    "  reads JSON lines from standard input and writes one JSON line for each:\n"
    "  url:        {\"input\": \"...\", \"base\": \"...\" | null}\n"
    "  urlpattern: {\"pattern\": [...], \"inputs\": [...]}\n";

}  // namespace

// A wrong argument count and run's unknown-mode status 2 both print the usage; other statuses
// become the exit code.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << kUsage;
    return 2;
  }
  // Unsyncing from C stdio speeds up the per-line stream loop.
  std::ios::sync_with_stdio(false);
  const int status = qel::web::cli::run(argv[1], std::cin, std::cout);
  if (status == 2) std::cerr << kUsage;
  return status;
}
