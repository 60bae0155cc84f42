// The smoke log (a test hook: one line per notable event) and the shared
// handles that start-up creates for everything that follows.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qel/base/cell.h"
#include "qel/fw/os.h"

namespace qel {

// Every event text the smoke log can hold (the variable parts follow the
// prefixes).
namespace smoke_event {
inline constexpr std::string_view kStart = "START version=";
inline constexpr std::string_view kChannelNone = "channel=none";
inline constexpr std::string_view kSecondInstance = "SECOND_INSTANCE";
inline constexpr std::string_view kTrayReady = "TRAY_READY";
inline constexpr std::string_view kNav = "NAV ";
inline constexpr std::string_view kNewWindow = "NEW_WINDOW ";
inline constexpr std::string_view kUrlField = " url=";
inline constexpr std::string_view kPageLoad = "PAGE_LOAD url=";
inline constexpr std::string_view kTitle = "TITLE url=";
inline constexpr std::string_view kTitleField = " title=";
inline constexpr std::string_view kOffline = "OFFLINE";
inline constexpr std::string_view kExternalOpen = "EXTERNAL_OPEN url=";
inline constexpr std::string_view kExternalOpenFailed = "EXTERNAL_OPEN_FAILED";
inline constexpr std::string_view kCloseHidden = "CLOSE_HIDDEN";
inline constexpr std::string_view kExitTimer = "EXIT_TIMER";
}  // namespace smoke_event

// The optional smoke-log file: opened once for appending and never closed.
class SmokeLog {
 public:
  explicit SmokeLog(std::unique_ptr<fw::AppendFile> file) : file_(std::move(file)) {}

  // Appends "QEL_SMOKE <event>\n" in one write under the log's lock.
  void write(std::string_view event);

 private:
  Cell<std::unique_ptr<fw::AppendFile>> file_;
};

// Absent (null) when no log is open.
using SharedSmokeLog = std::shared_ptr<SmokeLog>;

// The last document title of the main web view, empty at start.
using LastTitle = SharedCell<std::string>;

struct ShellHandles {
  LastTitle last_title;
  SharedSmokeLog smoke;
};

// Creates the parent folder (a failure is ignored) and opens `path` for
// appending; null when it cannot be opened.
SharedSmokeLog open_smoke_log(const std::filesystem::path& path);

// The log's line for `event`: the prefix, the event with every CR and LF
// turned into a space, one line feed.
std::string smoke_line(std::string_view event);

// Writes one event when the log is open; never fails visibly.
void smoke_log(const SharedSmokeLog& log, std::string_view event);

}  // namespace qel
