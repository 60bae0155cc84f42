// A shared cell left poisoned (a holder threw while holding it): the handlers
// skip that cell's step and go on; only the external opener stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qel/fw/sim/sim_os.h"
#include "qel/shell/external_open.h"
#include "qel/shell/navigation.h"
#include "qel/shell/page_handlers.h"
#include "shell_test_util.h"

namespace qel {
namespace {

// Takes the cell's lock guard and throws while it is held; unwinding through the guard is what
// leaves the cell poisoned, and the assertion confirms that before the test relies on it.
template <class T>
void poison(Cell<T>& cell) {
  try {
    auto held = cell.lock();
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(cell.is_poisoned());
}

// Installs a simulated OS and a per-test smoke log, and builds the handlers' shared cells so each
// test can poison one and watch what the handlers still do.
class PoisonedCells : public ::testing::Test {
 protected:
  void SetUp() override {
    // fw calls go through this SimOs until TearDown clears the pointer again. Clearing it there
    // keeps later tests from reaching this fixture's OS object after it is destroyed.
    fw::set_os(&os_);
    // The process id and test name keep the log file apart from any other run or test; the file is
    // removed first so log() sees only this test's lines.
    log_path_ = std::filesystem::temp_directory_path() /
                ("qel-poison-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    std::filesystem::remove(log_path_);
    // The title store starts as "old title", so a test can tell whether a handler wrote it.
    handles_ = ShellHandles{make_shared_cell<std::string>("old title"), open_smoke_log(log_path_)};
    ASSERT_TRUE(handles_.smoke);
  }
  void TearDown() override {
    fw::set_os(nullptr);
    std::filesystem::remove(log_path_);
  }
  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string title() { return **handles_.last_title->lock(); }

  fw::sim::SimOs os_;
  std::filesystem::path log_path_;
  ShellHandles handles_;
  // The current URL starts at this page, which is the URL the TITLE log line reports.
  CurrentUrl current_ = make_shared_cell<web::Url>(*web::Url::parse("qel://localhost/index.html"));
  fw::WebView web_view_{fw::AppHandle(), 1, "main"};
};

TEST_F(PoisonedCells, TitleHandlerDoesNothingWithoutCurrentUrl) {
  // Without a readable current URL, the title handler neither stores the title nor logs it.
  poison(*current_);
  on_title_changed(TitleHook{current_, handles_}, web_view_, "new title");
  EXPECT_EQ(title(), "old title");
  EXPECT_EQ(log(), "");
}

TEST_F(PoisonedCells, TitleHandlerSkipsOnlyThePoisonedTitleStore) {
  // The log line still uses the current URL even though the new title cannot be stored.
  poison(*handles_.last_title);
  on_title_changed(TitleHook{current_, handles_}, web_view_, "new title");
  EXPECT_EQ(log(), "QEL_SMOKE TITLE url=qel://localhost/index.html title=new title\n");
}

TEST_F(PoisonedCells, PageLoadLogsAnEmptyTitleAndSkipsTheUrlStore) {
  // The page load logs its own URL with an empty title, because the poisoned title store cannot be
  // read.
  poison(*handles_.last_title);
  const web::Url page = *web::Url::parse("https://other.example/p");
  // The hook gets the page's own origin and a flag that starts false.
  PageLoadHook hook{page.origin(), current_, handles_, std::make_shared<std::atomic<bool>>(false)};
  on_page_load(hook, web_view_, page, fw::PageLoadEvent::Finished);
  EXPECT_EQ(log(), "QEL_SMOKE PAGE_LOAD url=https://other.example/p title=\n");
  // The first load, with the URL cell still readable, stored the page's URL.
  EXPECT_EQ((**current_->lock()).href(), "https://other.example/p");

  // With the URL cell poisoned as well, the next load is still logged with its own URL; only the
  // store is skipped.
  poison(*current_);
  on_page_load(hook, web_view_, *web::Url::parse("https://other.example/q"),
               fw::PageLoadEvent::Finished);
  EXPECT_EQ(log(),
            "QEL_SMOKE PAGE_LOAD url=https://other.example/p title=\n"
            "QEL_SMOKE PAGE_LOAD url=https://other.example/q title=\n");
}

TEST_F(PoisonedCells, NavigationIsStillAllowed) {
  poison(*current_);
  NavPolicy policy;
  policy.hosts = {std::string(config::kProductionHost)};
  policy.asset_scheme = "http";
  policy.asset_host = "qel.localhost";
  // The production host is on the allow list, so the decision and its log line need nothing from
  // the poisoned URL cell.
  NavigationHook hook{ExternalOpener{}, policy, handles_, current_};
  EXPECT_TRUE(on_navigation(hook, *web::Url::parse(test::expand("https://{prod}/inbox"))));
  EXPECT_EQ(log(), test::expand("QEL_SMOKE NAV Allow url=https://{prod}/inbox\n"));
}

// The external opener's record is the one cell whose poisoning is not skipped.
TEST_F(PoisonedCells, ExternalOpenerLockIsABrokenInvariant) {
  LastExternalOpen last = make_shared_cell<std::optional<ExternalOpenRecord>>();
  poison(*last);
  ExternalOpener opener{fw::AppHandle(), last, handles_};
  // The opener ends the process with code 101, which the simulated OS surfaces as a ProcessExit
  // exception. It writes to stderr and logs nothing beforehand.
  EXPECT_THROW(open_external(opener, *web::Url::parse("mailto:a@example.com")),
               fw::sim::ProcessExit);
  EXPECT_EQ(os_.exit_code(), 101);
  EXPECT_NE(os_.stderr_text().find("external opener lock"), std::string::npos);
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace qel
