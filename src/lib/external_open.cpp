#include "qel/shell/external_open.h"

#include "qel/fw/plugins.h"
#include "qel/shell/page_handlers.h"

namespace qel {

namespace {

bool is_repeat(const std::optional<ExternalOpenRecord>& last, const std::string& text,
               fw::Instant now) {
  if (!last || last->url != text) return false;
  // A clock that reads earlier than the record counts as no time at all.
  if (now < last->at) return true;
  return now - last->at < kExternalOpenRepeatWindow;
}

}  // namespace

void open_external(const ExternalOpener& opener, const web::Url& url) {
  const std::string text = url.href();
  {
    auto last = opener.last->lock();
    if (!last) fw::fatal_error("external opener lock");
    const fw::Instant now = fw::monotonic_now();
    if (is_repeat(**last, text, now)) return;
    // Recorded before the hand-over, so a failing URL is not retried at once.
    **last = ExternalOpenRecord{text, now};
  }
  smoke_log(opener.handles.smoke, std::string(smoke_event::kExternalOpen) + redact_url(url));
  Status opened = fw::open_with_system(opener.app, text);
  if (opened) return;
  fw::print_to_stderr(std::string(kExternalOpenFailed) + opened.error() + "\n");
  smoke_log(opener.handles.smoke, smoke_event::kExternalOpenFailed);
}

}  // namespace qel
