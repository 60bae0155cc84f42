#include "frame_classifier.h"

#include <algorithm>
#include <array>
#include <optional>

#include "qel/web/url.h"

namespace qel::fw::gtk {

namespace {

// Bounds the records a page could make us keep.
constexpr std::size_t kMaxEntries = 64;

template <class T>
void push_bounded(std::deque<T>& queue, T value) {
  queue.push_back(std::move(value));
  while (queue.size() > kMaxEntries) queue.pop_front();
}

bool is_form(FrameHint hint) {
  return hint == FrameHint::SubFrameForm || hint == FrameHint::TopFrameForm;
}

bool is_top(FrameHint hint) {
  return hint == FrameHint::TopFrame || hint == FrameHint::TopFrameForm;
}

struct HintName {
  std::string_view name;
  FrameHint hint;
};
constexpr std::array<HintName, 6> kHintNames{{
    {"frame", FrameHint::SubFrame},
    {"sub", FrameHint::SubFrame},
    {"top", FrameHint::TopFrame},
    {"sub-form", FrameHint::SubFrameForm},
    {"top-form", FrameHint::TopFrameForm},
    {"download", FrameHint::Download},
}};

// Only the page's own bytes download without a verdict; anything else a
// download link names is judged as the navigation it is.
bool downloads_without_verdict(std::string_view url) {
  return url.starts_with("data:") || url.starts_with("blob:");
}

}  // namespace

std::string normalize_url(std::string_view url, bool form) {
  std::optional<web::Url> parsed = web::Url::parse(url);
  if (!parsed) return std::string(url);
  std::string href = parsed->href();
  if (form) {
    const std::size_t cut = href.find_first_of("?#");
    if (cut != std::string::npos) href.resize(cut);
  }
  return href;
}

void FrameClassifier::expect_main_load(std::string url) {
  push_bounded(expected_, normalize_url(url));
}

bool FrameClassifier::claim_expected(std::string_view url) {
  const std::string key = normalize_url(url);
  const auto found = std::find(expected_.begin(), expected_.end(), key);
  if (found == expected_.end()) return false;
  expected_.erase(found);
  return true;
}

void FrameClassifier::add_hint_message(std::string_view message, Clock::time_point now) {
  const std::size_t space = message.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view name = message.substr(0, space);
  const std::string_view url = message.substr(space + 1);
  if (url.empty()) return;
  if (name == "untold") return withdraw_top(url);
  for (const HintName& known : kHintNames)
    if (known.name == name) add_hint(known.hint, std::string(url), now);
}

void FrameClassifier::add_hint(FrameHint hint, std::string url, Clock::time_point now) {
  expire(now);
  push_bounded(hints_, Hint{hint, normalize_url(url, is_form(hint)), now});
}

void FrameClassifier::withdraw_top(std::string_view url) {
  const std::string key = normalize_url(url);
  const auto found = std::find_if(hints_.begin(), hints_.end(), [&](const Hint& hint) {
    return hint.kind == FrameHint::TopFrame && hint.url == key;
  });
  if (found != hints_.end()) hints_.erase(found);
}

void FrameClassifier::expire(Clock::time_point now) {
  while (!hints_.empty() && now - hints_.front().at > kHintLifetime) hints_.pop_front();
}

Verdict FrameClassifier::classify(std::string_view url, bool is_redirect, bool responds,
                                  Clock::time_point now) {
  if (claim_expected(url)) return Verdict::MainFrame;
  expire(now);
  const std::string exact = normalize_url(url);
  const std::string without_query = normalize_url(url, true);
  const auto matches = [&](const Hint& hint, bool top) {
    return hint.kind != FrameHint::Download && is_top(hint.kind) == top &&
           hint.url == (is_form(hint.kind) ? without_query : exact);
  };
  const auto find = [&](auto&& match) { return std::find_if(hints_.begin(), hints_.end(), match); };
  if (!is_redirect && downloads_without_verdict(exact)) {
    const auto download = find(
        [&](const Hint& hint) { return hint.kind == FrameHint::Download && hint.url == exact; });
    if (download != hints_.end()) {
      hints_.erase(download);
      return Verdict::Download;
    }
  }
  // While the top document is told to go to an address, every navigation to
  // it is judged as the top's before its request leaves, whatever frames a
  // page made: a frame going there at the same moment is judged too (it goes
  // where the top goes anyway), and uses up its own hint rather than the
  // top's.
  const auto sub = find([&](const Hint& hint) { return matches(hint, false); });
  const auto top = find([&](const Hint& hint) { return matches(hint, true); });
  if (top != hints_.end()) {
    hints_.erase(sub != hints_.end() ? sub : top);
    return Verdict::MainFrame;
  }
  if (sub != hints_.end()) {
    hints_.erase(sub);
    return responds ? Verdict::Provisional : Verdict::SubFrame;
  }
  if (is_redirect && main_in_flight_) return Verdict::MainFrame;
  return responds ? Verdict::Provisional : Verdict::MainFrame;
}

void FrameClassifier::approved(std::string url) {
  push_bounded(approved_, normalize_url(url));
  main_in_flight_ = true;
}

void FrameClassifier::main_load_started(std::string_view url) {
  std::string key = normalize_url(url);
  const bool approved = std::find(approved_.begin(), approved_.end(), key) != approved_.end();
  provisional_ = Provisional{approved ? std::move(key) : std::string(), false};
}

void FrameClassifier::main_hop_judged(std::string_view url, bool allowed) {
  if (!provisional_) provisional_ = Provisional{};
  if (allowed)
    provisional_->allowed = normalize_url(url);
  else
    provisional_->refused = true;
}

void FrameClassifier::main_load_settled() {
  main_in_flight_ = false;
  provisional_.reset();
}

FailedLoad FrameClassifier::main_load_failed(std::string_view url, bool provisional,
                                             bool cancelled) {
  const std::optional<Provisional> load = provisional_;
  main_load_settled();
  // A committed load was judged before it could commit.
  if (!provisional || !load) return FailedLoad::Default;
  if (load->refused) return FailedLoad::Quiet;
  // WebKit ends some loads at an address it never asked about (a redirect to
  // data: or about:): only the address the host allowed may fail visibly.
  if (!load->allowed.empty() && load->allowed == normalize_url(url)) return FailedLoad::Default;
  if (cancelled) return FailedLoad::Default;
  return FailedLoad::Judge;
}

bool FrameClassifier::claim_approved(std::string_view url) {
  const std::string key = normalize_url(url);
  const auto found = std::find(approved_.begin(), approved_.end(), key);
  if (found == approved_.end()) return false;
  approved_.erase(found);
  return true;
}

}  // namespace qel::fw::gtk
