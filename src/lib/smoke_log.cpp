#include "qel/shell/smoke_log.h"

namespace qel {

namespace {
constexpr std::string_view kLinePrefix = "QEL_SMOKE ";
}

std::string smoke_line(std::string_view event) {
  std::string line;
  line.reserve(kLinePrefix.size() + event.size() + 1);
  line.append(kLinePrefix);
  for (char c : event) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
  line.push_back('\n');
  return line;
}

void SmokeLog::write(std::string_view event) {
  const std::string line = smoke_line(event);
  auto file = file_.lock();
  if (!file) return;  // an earlier writer failed mid-line
  // One unbuffered write per line, so lines of different threads never mix
  // and every line is in the file when we return. Errors lose the line only.
  (void)(**file)->write_all(line);
}

SharedSmokeLog open_smoke_log(const std::filesystem::path& path) {
  if (path.has_parent_path()) (void)fw::make_dirs(path.parent_path());
  auto file = fw::open_for_append(path);
  if (!file) return nullptr;
  return std::make_shared<SmokeLog>(std::move(file).value());
}

void smoke_log(const SharedSmokeLog& log, std::string_view event) {
  if (log) log->write(event);
}

}  // namespace qel
