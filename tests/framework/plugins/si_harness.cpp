// One launch of a program that keeps a single instance:
//   qel-si-harness <runtime dir> <identifier> <log file> <args...>
// The instance appends "PRIMARY <pid>" and then one "ARGS <args> CWD <cwd>" line
// per launch handed to it; it ends on a handed-over "--stop" or after 20 s.
// A launch that hands over exits 0 at once.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "single_instance.h"

namespace {

void append_line(const char* log, const std::string& line) {
  int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  using namespace qel::fw::plugins;
  SingleInstanceConfig config;
  config.dir = argv[1];
  config.identifier = argv[2];
  const char* log = argv[3];
  if (const char* parent = std::getenv(kRestartParentEnv)) config.wait_for_pid = std::atoi(parent);
  HandOver self;
  for (int i = 4; i < argc; ++i) self.args.emplace_back(argv[i]);
  char cwd[4096];
  self.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "";

  auto claimed = claim_single_instance(config, self);
  if (!claimed) {
    std::fprintf(stderr, "%s\n", claimed.error().c_str());
    return 101;
  }
  if (!*claimed) return 0;

  append_line(log, "PRIMARY " + std::to_string(::getpid()));
  std::atomic<bool> stop{false};
  auto started = (*claimed)->start([&](HandOver message) {
    std::string line = "ARGS";
    for (const std::string& arg : message.args) {
      line += " " + arg;
      if (arg == "--stop") stop = true;
    }
    append_line(log, line + " CWD " + message.cwd);
  });
  if (!started) return 101;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stop && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (*claimed)->stop();
  return 0;
}
