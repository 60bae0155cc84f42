#include "frame_classifier.h"

#include <gtest/gtest.h>

namespace qel::fw::gtk {
namespace {

using Clock = FrameClassifier::Clock;

class FrameClassifierTest : public ::testing::Test {
 protected:
  Verdict classify(std::string_view url, bool redirect = false, bool responds = true) {
    return classifier.classify(url, redirect, responds, now);
  }
  FrameClassifier classifier;
  Clock::time_point now = Clock::now();
};

TEST_F(FrameClassifierTest, TheRuntimesOwnLoadsAreMainFrameOnce) {
  classifier.expect_main_load("qel://localhost/index.html");
  EXPECT_EQ(classify("qel://localhost/index.html"), Verdict::MainFrame);
  EXPECT_EQ(classify("qel://localhost/index.html"), Verdict::Provisional);
}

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

TEST_F(FrameClassifierTest, SubFrameHintWinsOverTopForTheSameAddress) {
  classifier.add_hint_message("top https://x.example/", now);
  classifier.add_hint_message("frame https://x.example/", now);
  EXPECT_EQ(classify("https://x.example/"), Verdict::Provisional);
  EXPECT_EQ(classify("https://x.example/"), Verdict::MainFrame);
}

TEST_F(FrameClassifierTest, FormHintsIgnoreTheQueryAndSpellingsAreNormalized) {
  classifier.add_hint_message("top-form https://APP.qel.example:443/search?old#f", now);
  EXPECT_EQ(classify("https://app.qel.example/search?q=1"), Verdict::MainFrame);
  classifier.add_hint_message("sub-form https://app.qel.example/frame", now);
  EXPECT_EQ(classify("https://app.qel.example/frame?a=b", false, false), Verdict::SubFrame);
}

TEST_F(FrameClassifierTest, HintsExpire) {
  classifier.add_hint_message("top https://app.qel.example/late", now);
  now += FrameClassifier::kHintLifetime + std::chrono::milliseconds(1);
  EXPECT_EQ(classify("https://app.qel.example/late"), Verdict::Provisional);
}

TEST_F(FrameClassifierTest, WithoutHintsTheResponseDecidesOrTheHostIsAsked) {
  EXPECT_EQ(classify("https://a.example/"), Verdict::Provisional);
  // No response will come (mailto:, about:): the host must be asked now.
  EXPECT_EQ(classify("mailto:a@b.example", false, false), Verdict::MainFrame);
  // A redirect while an allowed main-frame load is under way is that load's.
  classifier.approved("https://app.qel.example/a");
  EXPECT_EQ(classify("https://app.qel.example/b", true), Verdict::MainFrame);
  classifier.main_load_settled();
  EXPECT_EQ(classify("https://app.qel.example/c", true), Verdict::Provisional);
}

TEST_F(FrameClassifierTest, ApprovedAddressesPassTheirResponseOnce) {
  classifier.approved("https://app.qel.example/inbox");
  EXPECT_TRUE(classifier.claim_approved("https://app.qel.example/inbox"));
  EXPECT_FALSE(classifier.claim_approved("https://app.qel.example/inbox"));
  EXPECT_FALSE(classifier.claim_approved("https://evil.example/"));
}

TEST_F(FrameClassifierTest, MalformedHintsAreDropped) {
  classifier.add_hint_message("top", now);
  classifier.add_hint_message("sideways https://app.qel.example/", now);
  classifier.add_hint_message("top ", now);
  EXPECT_EQ(classify("https://app.qel.example/"), Verdict::Provisional);
}

}  // namespace
}  // namespace qel::fw::gtk
