// Handing URLs to the system's default handler, at most once per 1.5 s for
// the same URL text.
#pragma once

#include <optional>
#include <string>

#include "qel/base/cell.h"
#include "qel/fw/app.h"
#include "qel/fw/os.h"
#include "qel/shell/smoke_log.h"
#include "qel/web/url.h"

namespace qel {

struct ExternalOpenRecord {
  std::string url;  // the full text handed over
  fw::Instant at;
};

// The last hand-over; taken alone, never with another lock.
using LastExternalOpen = SharedCell<std::optional<ExternalOpenRecord>>;

struct ExternalOpener {
  fw::AppHandle app;
  LastExternalOpen last;
  ShellHandles handles;
};

inline constexpr fw::Duration kExternalOpenRepeatWindow = std::chrono::milliseconds(1500);
inline constexpr std::string_view kExternalOpenFailed = "external open failed: ";

// Logs and hands the URL over unless it repeats the last hand-over within
// 1.5 s; a failure goes to stderr and the smoke log.
void open_external(const ExternalOpener& opener, const web::Url& url);

}  // namespace qel
