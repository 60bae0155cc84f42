// Telling the main frame's navigations from a sub-frame's.
//
// WebKitGTK's navigation action does not say which frame navigates; only the
// response decision says whether a response is the main frame's main resource.
// The classifier combines what is known before the request leaves: the loads
// the runtime starts itself, and hints from a script in an isolated world of
// every frame (the frames a document is about to load, links and forms that
// target this frame or the top one, the top document's own navigations). A
// navigation with no hint goes ahead and is judged when its response arrives,
// before anything of it is shown, or when it fails without one. See
// framework/gtk/README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace qel::fw::gtk {

enum class FrameHint : uint8_t {
  SubFrame,      // a frame element will load this address, or a link targets a sub-frame
  TopFrame,      // a link of the top document (or one targeting it)
  SubFrameForm,  // a form targeting a sub-frame (matched without query)
  TopFrameForm,  // a form of the top document (matched without query)
  Download,      // a link to data: or blob: that downloads
};

enum class Verdict : uint8_t {
  MainFrame,    // ask the host now
  SubFrame,     // let it go; never reaches the host
  Provisional,  // let it go; the response decides (it has one)
  Download,     // a download of the page's own bytes, never a navigation
};

// What becomes of a main-frame load that failed.
enum class FailedLoad : uint8_t {
  Default,  // WebKit's own handling (its error page for an address the host allowed)
  Quiet,    // the host refused it: no error page, no page load; the page stays
  Judge,    // never judged and no response came: ask the host now
};

class FrameClassifier {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a hint stays valid: a link whose click the page cancelled must
  // not vouch for a later navigation.
  static constexpr Clock::duration kHintLifetime = std::chrono::seconds(2);

  // A load the runtime itself starts (initial page, navigate, reload).
  void expect_main_load(std::string url);
  // True when `url` is one the runtime started and not yet claimed; claims it.
  bool claim_expected(std::string_view url);

  // "frame <url>", "sub <url>", "top <url>", "sub-form <url>", "top-form <url>",
  // "download <url>", and "untold <url>" (the top navigation told of did not happen); anything
  // else is dropped.
  void add_hint_message(std::string_view message, Clock::time_point now);
  void add_hint(FrameHint hint, std::string url, Clock::time_point now);
  // Withdraws the oldest top hint for `url`.
  void withdraw_top(std::string_view url);

  // `responds`: the scheme gets a response decision (http, https, the
  // runtime's own schemes).
  Verdict classify(std::string_view url, bool is_redirect, bool responds, Clock::time_point now);

  // The host allowed a main-frame navigation to `url`; its response passes.
  void approved(std::string url);
  // A main-frame response: true when its URL was approved (and claims it).
  bool claim_approved(std::string_view url);
  // The main frame started loading `url` (provisional until it commits).
  void main_load_started(std::string_view url);
  // The host judged the main frame's response to `url`, or a redirect of its
  // load to `url` (true: allowed).
  void main_hop_judged(std::string_view url, bool allowed);
  // The main frame committed or finished its load.
  void main_load_settled();
  // The main frame's load of `url` failed; `provisional`: before it
  // committed; `cancelled`: stopped, not failed.
  FailedLoad main_load_failed(std::string_view url, bool provisional, bool cancelled);

 private:
  struct Hint {
    FrameHint kind;
    std::string url;
    Clock::time_point at;
  };
  void expire(Clock::time_point now);

  // The main frame's load between its start and its commit.
  struct Provisional {
    std::string allowed;  // the address the host last allowed it to go to
    bool refused = false;
  };

  std::deque<std::string> expected_;
  std::deque<Hint> hints_;
  std::deque<std::string> approved_;
  bool main_in_flight_ = false;
  std::optional<Provisional> provisional_;
};

// The URL as the WHATWG serializer writes it, so WebKit's and the page's
// spellings compare equal; `form` also drops query and fragment.
std::string normalize_url(std::string_view url, bool form = false);

}  // namespace qel::fw::gtk
