/*
 * Exercises FrameClassifier, which decides whether a navigation is the main frame's, a sub frame's
 * or a download, or stays Provisional until its response. It also decides how a failed main load
 * is reported. Hints arrive as "kind address" messages with a time and are consumed by classify
 * when the address matches. approved and claim_approved record addresses the host allowed.
 * main_load_started, main_hop_judged and main_load_failed follow one main load from start to
 * failure. The fixture keeps the clock value in now, so a test controls hint expiry by moving it.
 */
#include "frame_classifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qel::fw::gtk {
namespace {

using Clock = FrameClassifier::Clock;

class FrameClassifierTest : public ::testing::Test {
 protected:
  // The defaults are the common case: not a redirect, and a response is expected. Passing responds
  // false marks addresses such as about: or data: that never get one.
  Verdict classify(std::string_view url, bool redirect = false, bool responds = true) {
    return classifier.classify(url, redirect, responds, now);
  }
  FrameClassifier classifier;
  Clock::time_point now = Clock::now();
};

// The address given to expect_main_load counts as the main frame for its first load only. The
// repeat has nothing expected and waits for its response.
TEST_F(FrameClassifierTest, TheRuntimesOwnLoadsAreMainFrameOnce) {
  classifier.expect_main_load("qel://localhost/index.html");
  EXPECT_EQ(classify("qel://localhost/index.html"), Verdict::MainFrame);
  EXPECT_EQ(classify("qel://localhost/index.html"), Verdict::Provisional);
}

// A frame hint for an address that will respond still leaves it Provisional. For about:srcdoc,
// which never responds, the same hint gives SubFrame. Once the hint is spent, a non-responding
// address with no hint becomes MainFrame, so the host is asked.
TEST_F(FrameClassifierTest, HintsDecideAndAreUsedOnce) {
  classifier.add_hint_message("frame https://embed.example/v/1", now);
  classifier.add_hint_message("top https://app.qel.example/next", now);
  classifier.add_hint_message("frame about:srcdoc", now);
  EXPECT_EQ(classify("https://embed.example/v/1"), Verdict::Provisional);
  EXPECT_EQ(classify("https://app.qel.example/next"), Verdict::MainFrame);
  EXPECT_EQ(classify("about:srcdoc", false, false), Verdict::SubFrame);
  // Used up: the same addresses again have no hint.
  EXPECT_EQ(classify("https://app.qel.example/next"), Verdict::Provisional);
  EXPECT_EQ(classify("about:srcdoc", false, false), Verdict::MainFrame);
}

TEST_F(FrameClassifierTest, WhileTheTopIsToldToGoSomewhereEveryMoveThereIsTheTops) {
  // A frame hint a page made (a frame element it put in and took out) never
  // lets the top's own navigation go unjudged, in either order.
  classifier.add_hint_message("frame about:blank#x", now);
  classifier.add_hint_message("top about:blank#x", now);
  EXPECT_EQ(classify("about:blank#x", false, false), Verdict::MainFrame);
  EXPECT_EQ(classify("about:blank#x", false, false), Verdict::MainFrame);
  classifier.add_hint_message("top https://x.example/", now);
  classifier.add_hint_message("sub https://x.example/", now);
  EXPECT_EQ(classify("https://x.example/"), Verdict::MainFrame);
  EXPECT_EQ(classify("https://x.example/"), Verdict::MainFrame);
  EXPECT_EQ(classify("https://x.example/"), Verdict::Provisional);
}

// A download hint only wins for a data: or blob: address that is not a redirect. Otherwise the top
// hint decides and the load is MainFrame.
TEST_F(FrameClassifierTest, DownloadLinksOfThePagesOwnBytesAreDownloadsOnce) {
  struct Case {
    const char* url;
    bool redirect;
    bool responds;
    Verdict expected;
  };
  const std::vector<Case> cases = {
      {"data:text/csv,a,b", false, false, Verdict::Download},
      {"blob:https://app.qel.example/0c6b", false, false, Verdict::Download},
      // A download link to a web address is judged like any navigation.
      {"https://outside.example/file.csv", false, true, Verdict::MainFrame},
      // A redirect there is the server's, not the link's.
      {"data:text/plain,x", true, false, Verdict::MainFrame},
  };
  for (const Case& c : cases) {
    // Each case gets its own classifier, so hints left over from one case cannot match the next.
    FrameClassifier fresh;
    fresh.add_hint_message(std::string("top ") + c.url, now);
    fresh.add_hint_message(std::string("download ") + c.url, now);
    EXPECT_EQ(fresh.classify(c.url, c.redirect, c.responds, now), c.expected) << c.url;
  }
  // Used once: the same address again is a navigation.
  classifier.add_hint_message("download data:text/csv,a", now);
  EXPECT_EQ(classify("data:text/csv,a", false, false), Verdict::Download);
  EXPECT_EQ(classify("data:text/csv,a", false, false), Verdict::MainFrame);
}

TEST_F(FrameClassifierTest, FormHintsIgnoreTheQueryAndSpellingsAreNormalized) {
  classifier.add_hint_message("top-form https://APP.qel.example:443/search?old#f", now);
  EXPECT_EQ(classify("https://app.qel.example/search?q=1"), Verdict::MainFrame);
  classifier.add_hint_message("sub-form https://app.qel.example/frame", now);
  EXPECT_EQ(classify("https://app.qel.example/frame?a=b", false, false), Verdict::SubFrame);
}

// A hint expires two seconds after it was told. At 1999 ms it still decides; at 2001 ms it is gone
// and the load waits for its response.
TEST_F(FrameClassifierTest, HintsLastTwoSeconds) {
  using std::chrono::milliseconds;
  const Clock::time_point told = now;
  classifier.add_hint_message("top https://app.qel.example/soon", told);
  classifier.add_hint_message("top https://app.qel.example/late", told);
  now = told + milliseconds(1999);
  EXPECT_EQ(classify("https://app.qel.example/soon"), Verdict::MainFrame);
  now = told + milliseconds(2001);
  EXPECT_EQ(classify("https://app.qel.example/late"), Verdict::Provisional);
}

TEST_F(FrameClassifierTest, WithoutHintsTheResponseDecidesOrTheHostIsAsked) {
  // With no hint at all, an address that will get a response waits for it.
  EXPECT_EQ(classify("https://a.example/"), Verdict::Provisional);
  // No response will come (mailto:, about:): the host must be asked now.
  EXPECT_EQ(classify("mailto:a@b.example", false, false), Verdict::MainFrame);
  // A redirect while an allowed main-frame load is under way is that load's.
  classifier.approved("https://app.qel.example/a");
  EXPECT_EQ(classify("https://app.qel.example/b", true), Verdict::MainFrame);
  // Settling the main load ends that window, so a later redirect is Provisional again.
  classifier.main_load_settled();
  EXPECT_EQ(classify("https://app.qel.example/c", true), Verdict::Provisional);
}

// claim_approved succeeds once for each approved address and fails for any address never approved.
TEST_F(FrameClassifierTest, ApprovedAddressesPassTheirResponseOnce) {
  classifier.approved("https://app.qel.example/inbox");
  EXPECT_TRUE(classifier.claim_approved("https://app.qel.example/inbox"));
  EXPECT_FALSE(classifier.claim_approved("https://app.qel.example/inbox"));
  EXPECT_FALSE(classifier.claim_approved("https://evil.example/"));
}

// An untold message removes one pending top hint for the address, so two top hints leave one
// MainFrame verdict.
TEST_F(FrameClassifierTest, AnUntoldTopNavigationWithdrawsOneHint) {
  // Told twice (a link and a script move to the same address), one cancelled.
  classifier.add_hint_message("top https://app.qel.example/next", now);
  classifier.add_hint_message("top https://app.qel.example/next", now);
  classifier.add_hint_message("untold https://app.qel.example/next", now);
  EXPECT_EQ(classify("https://app.qel.example/next"), Verdict::MainFrame);
  EXPECT_EQ(classify("https://app.qel.example/next"), Verdict::Provisional);
  // Only top hints are withdrawn.
  classifier.add_hint_message("frame https://app.qel.example/framed", now);
  classifier.add_hint_message("untold https://app.qel.example/framed", now);
  EXPECT_EQ(classify("https://app.qel.example/framed", false, false), Verdict::SubFrame);
}

// Judge means the failure must still go to the host because nobody judged the address it failed
// at. Default applies when the host allowed that address, the load was stopped, or it failed after
// commit (provisional false). Quiet applies when the host refused the address.
TEST_F(FrameClassifierTest, AFailedMainLoadIsJudgedUnlessTheHostJudgedThatAddress) {
  const std::string url = "https://outside.example/x";
  const std::string next = "https://outside.example/next";
  const auto nothing = [](FrameClassifier&) {};
  struct Case {
    const char* what;
    bool approved_before_request;
    std::function<void(FrameClassifier&)> while_loading;
    std::string failed_at;
    bool provisional;
    bool cancelled;
    FailedLoad expected;
  };
  const std::vector<Case> cases = {
      {"let through, no response", false, nothing, url, true, false, FailedLoad::Judge},
      {"let through, stopped", false, nothing, url, true, true, FailedLoad::Default},
      {"allowed before its request", true, nothing, url, true, false, FailedLoad::Default},
      {"allowed, then redirected where WebKit asks nothing", true, nothing, "data:text/html,x",
       true, false, FailedLoad::Judge},
      {"allowed, then redirected to about:blank#f", true, nothing, "about:blank#f", true, false,
       FailedLoad::Judge},
      {"its redirect allowed, the target fails", true,
       [&](FrameClassifier& c) { c.main_hop_judged(next, true); }, next, true, false,
       FailedLoad::Default},
      {"its redirect allowed, then redirected unasked", true,
       [&](FrameClassifier& c) { c.main_hop_judged(next, true); }, "file:///etc/hostname", true,
       false, FailedLoad::Judge},
      {"allowed at its response", false, [&](FrameClassifier& c) { c.main_hop_judged(url, true); },
       url, true, false, FailedLoad::Default},
      {"refused at its response", false, [&](FrameClassifier& c) { c.main_hop_judged(url, false); },
       url, true, false, FailedLoad::Quiet},
      {"its redirect refused", true, [&](FrameClassifier& c) { c.main_hop_judged(next, false); },
       next, true, false, FailedLoad::Quiet},
      {"failed after its commit", false, nothing, url, false, false, FailedLoad::Default},
  };
  // Each case approves or not before main_load_started, acts while loading, then reports the
  // failure at failed_at.
  for (const Case& c : cases) {
    FrameClassifier fresh;
    if (c.approved_before_request) fresh.approved(url);
    fresh.main_load_started(url);
    c.while_loading(fresh);
    EXPECT_EQ(fresh.main_load_failed(c.failed_at, c.provisional, c.cancelled), c.expected)
        << c.what;
    // The record is used up: a failure reported twice is not judged twice.
    EXPECT_EQ(fresh.main_load_failed(c.failed_at, true, false), FailedLoad::Default) << c.what;
  }
}

// A message with no address, an unknown kind, or an empty address after the space leaves no hint,
// so the address stays Provisional.
TEST_F(FrameClassifierTest, MalformedHintsAreDropped) {
  classifier.add_hint_message("top", now);
  classifier.add_hint_message("sideways https://app.qel.example/", now);
  classifier.add_hint_message("top ", now);
  EXPECT_EQ(classify("https://app.qel.example/"), Verdict::Provisional);
}

}  // namespace
}  // namespace qel::fw::gtk
