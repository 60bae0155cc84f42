// The contract every Runtime keeps (qel/fw/runtime.h), as one typed suite.
// A runtime's test file defines a traits type and instantiates the suite:
//
//   struct MyRuntime {
//     static constexpr bool kServesPages = true;  // loads documents and runs their scripts
//     static constexpr bool kTakesSignals = true;  // ends in order on SIGTERM, SIGINT, SIGHUP
//     static std::optional<std::string> unavailable();  // why it cannot run here, if so
//     static std::unique_ptr<qel::fw::Runtime> make();
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, RuntimeContract, ::testing::Types<MyRuntime>);
//
// Each test runs the loop on the test's thread and its steps on a thread of its
// own, which waits for what it needs with a deadline; a test that misses one
// fails and ends the loop.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/fw/runtime.h"

namespace qel::fw::contract {

using namespace std::chrono_literals;

// Long enough for a web process to start on a loaded machine.
inline constexpr std::chrono::seconds kDeadline{30};

// The core, as the contract sees it: records what the runtime reports and
// answers as a test tells it to.
class RecordingHost final : public RuntimeHost {
 public:
  std::function<void()> on_ready;
  std::function<void(NativeId, IpcMessage, IpcReply)> on_ipc;
  // Served paths (query cut off); a missing one is a 404.
  std::function<std::optional<AssetResponse>(std::string_view)> on_asset;

  void ready() override {
    if (on_ready) on_ready();
  }
  void close_requested(NativeId) override {}
  void window_destroyed(NativeId) override {}
  bool navigation_requested(NativeId, std::string_view url) override {
    note([&] { navigations_.emplace_back(url); });
    return true;
  }
  void new_window_requested(NativeId, std::string_view, const NewWindowFeatures&) override {}
  void page_load(NativeId, std::string_view, PageLoadEvent) override {}
  void title_changed(NativeId, std::string_view title) override {
    note([&] { titles_.emplace_back(title); });
  }
  std::optional<std::filesystem::path> download_requested(NativeId, std::string_view,
                                                          const std::filesystem::path&) override {
    return std::nullopt;
  }
  void download_finished(NativeId, std::string_view, const std::optional<std::filesystem::path>&,
                         bool) override {}
  void menu_event(std::string_view) override {}
  void tray_menu_event(NativeId, std::string_view) override {}
  void tray_icon_event(NativeId, const TrayIconEvent&) override {}
  void quit_requested() override {
    note([&] { ++quit_requests_; });
  }
  void ipc(NativeId window, IpcMessage message, IpcReply reply) override {
    if (on_ipc) on_ipc(window, std::move(message), std::move(reply));
  }
  AssetResponse asset_request(std::string_view path) override {
    const std::string_view bare = path.substr(0, path.find('?'));
    note([&] { assets_.emplace_back(bare); });
    if (on_asset)
      if (std::optional<AssetResponse> found = on_asset(bare)) return *found;
    return AssetResponse{404, "text/plain", {}, std::nullopt};
  }

  std::vector<std::string> navigations() const { return copy(navigations_); }
  std::vector<std::string> titles() const { return copy(titles_); }
  std::vector<std::string> assets() const { return copy(assets_); }
  int quit_requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return quit_requests_;
  }

  // Waits until `done` holds over what was recorded, at most kDeadline.
  bool wait_until(const std::function<bool()>& done) const {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kDeadline, [&] {
      hold.unlock();
      const bool result = done();
      hold.lock();
      return result;
    });
  }
  bool seen_asset(std::string_view path) const { return contains(assets(), path); }
  bool seen_title(std::string_view title) const { return contains(titles(), title); }

  static bool contains(const std::vector<std::string>& list, std::string_view item) {
    for (const std::string& entry : list)
      if (entry == item) return true;
    return false;
  }

 private:
  template <class F>
  void note(F&& change) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      change();
    }
    changed_.notify_all();
  }
  std::vector<std::string> copy(const std::vector<std::string>& list) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return list;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> navigations_;
  std::vector<std::string> titles_;
  std::vector<std::string> assets_;
  int quit_requests_ = 0;
};

inline AssetResponse html(std::string_view text, std::optional<std::string> policy = {}) {
  return AssetResponse{200, "text/html", std::vector<uint8_t>(text.begin(), text.end()),
                       std::move(policy)};
}

template <class Traits>
class RuntimeContract : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> reason = Traits::unavailable()) GTEST_SKIP() << *reason;
    runtime_ = Traits::make();
    ASSERT_NE(runtime_, nullptr);
  }

  Runtime& runtime() { return *runtime_; }

  // The asset host's URL for `path` ("/index.html").
  std::string asset_url(std::string_view path) const {
    const PlatformValues& values = runtime_->platform();
    return values.asset_scheme + "://" + values.asset_host + std::string(path);
  }

  // Runs the loop; `steps` runs on a thread of its own once the loop is ready.
  // The loop ends when the steps are done. Returns run()'s code.
  int run_with(const std::function<void()>& steps, int code = 0) {
    std::thread script;
    host_.on_ready = [&] {
      script = std::thread([&, code] {
        steps();
        runtime_->quit(code);
      });
    };
    const int result = runtime_->run(host_);
    if (script.joinable()) script.join();
    return result;
  }

  // Runs `fn` on the main thread and waits for it.
  bool on_main(const std::function<void()>& fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    if (!runtime_->post([fn, done] {
          fn();
          done->set_value();
        }))
      return false;
    return finished.wait_for(kDeadline) == std::future_status::ready;
  }

  // A window showing `url`, created on the main thread.
  void open_window(NativeId id, const std::string& url) {
    WindowSpec spec;
    spec.id = id;
    spec.config.label = "contract-" + std::to_string(id);
    spec.config.incognito = true;  // no profile folders
    spec.config.visible = false;
    spec.start_url = url;
    spec.invoke_key = "contract-key";
    spec.app_identifier = "qel.contract";
    Status created = ok();
    ASSERT_TRUE(on_main([&] { created = runtime_->create_window(spec); }));
    ASSERT_TRUE(created) << created.error();
  }

  RecordingHost host_;
  std::unique_ptr<Runtime> runtime_;
};

TYPED_TEST_SUITE_P(RuntimeContract);

// The loop's end is final: run() returns quit()'s code, and nothing can be
// posted to a loop that is over.
TYPED_TEST_P(RuntimeContract, PostAfterTheLoopEndedIsRefused) {
  bool ran_on_main = false;
  const int code = this->run_with(
      [&] { EXPECT_TRUE(this->on_main([&] { ran_on_main = this->runtime().is_main_thread(); })); },
      7);
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(ran_on_main);
  EXPECT_FALSE(this->runtime().post([] { ADD_FAILURE() << "a task ran after the loop ended"; }));
}

// post(), is_main_thread(), spawn_task() and quit() are for any thread.
TYPED_TEST_P(RuntimeContract, QueriesWorkFromOtherThreads) {
  std::promise<bool> worker_on_main;
  std::promise<bool> posted_from_worker;
  const int code = this->run_with(
      [&] {
        EXPECT_FALSE(this->runtime().is_main_thread());
        this->runtime().spawn_task([&] {
          worker_on_main.set_value(this->runtime().is_main_thread());
          const bool accepted = this->runtime().post(
              [&] { posted_from_worker.set_value(this->runtime().is_main_thread()); });
          if (!accepted) posted_from_worker.set_value(false);
        });
        auto worker = worker_on_main.get_future();
        auto posted = posted_from_worker.get_future();
        ASSERT_EQ(worker.wait_for(kDeadline), std::future_status::ready);
        EXPECT_FALSE(worker.get()) << "spawn_task ran on the main thread";
        ASSERT_EQ(posted.wait_for(kDeadline), std::future_status::ready);
        EXPECT_TRUE(posted.get()) << "a task posted from a worker did not run on the main thread";
      },
      3);
  EXPECT_EQ(code, 3);
}

// Only the top document's navigations reach the host; a frame's load does not.
TYPED_TEST_P(RuntimeContract, NavigationRequestedFiresForTheMainFrameOnly) {
  const std::string top = this->asset_url("/index.html");
  this->host_.on_asset = [](std::string_view path) -> std::optional<AssetResponse> {
    if (path == "/index.html")
      return html("<title>top</title><iframe src=\"/frame.html\"></iframe>");
    if (path == "/frame.html") return html("<title>frame</title><p>frame</p>");
    return std::nullopt;
  };
  this->run_with([&] {
    this->open_window(1, top);
    ASSERT_TRUE(this->host_.wait_until(
        [&] { return RecordingHost::contains(this->host_.navigations(), top); }));
    if (TypeParam::kServesPages) {
      ASSERT_TRUE(this->host_.wait_until([&] { return this->host_.seen_asset("/frame.html"); }))
          << "the frame never loaded";
    }
    const std::string later = this->asset_url("/index.html?again");
    Status navigated = ok();
    ASSERT_TRUE(this->on_main([&] { navigated = this->runtime().navigate(1, later); }));
    ASSERT_TRUE(navigated) << navigated.error();
    ASSERT_TRUE(this->host_.wait_until(
        [&] { return RecordingHost::contains(this->host_.navigations(), later); }));
  });
  for (const std::string& url : this->host_.navigations())
    EXPECT_EQ(url.find("frame.html"), std::string::npos)
        << "a frame's navigation was asked: " << url;
}

// The asset host sends the response's policy as the document's policy: here an
// inline script runs only where the policy allows it.
TYPED_TEST_P(RuntimeContract, TheAssetHostAnswersWithItsPolicyHeader) {
  if (!TypeParam::kServesPages) GTEST_SKIP() << "this runtime loads no documents";
  constexpr std::string_view kPage =
      "<title>static</title><script>document.title = 'script ran';</script>"
      "<img src=\"/parsed.png\">";
  this->host_.on_asset = [&](std::string_view path) -> std::optional<AssetResponse> {
    if (path == "/open.html") return html(kPage);
    if (path == "/closed.html") return html(kPage, "script-src 'none'");
    return std::nullopt;
  };
  this->run_with([&] {
    this->open_window(1, this->asset_url("/open.html"));
    ASSERT_TRUE(this->host_.wait_until([&] { return this->host_.seen_title("script ran"); }))
        << "without a policy the page's script did not run";
    this->open_window(2, this->asset_url("/closed.html"));
    // The image after the script is asked for once the document is parsed.
    ASSERT_TRUE(this->host_.wait_until([&] {
      const std::vector<std::string> assets = this->host_.assets();
      return std::count(assets.begin(), assets.end(), "/parsed.png") >= 2;
    }));
  });
  const std::vector<std::string> titles = this->host_.titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "script ran"), 1)
      << "the policy header did not stop the inline script";
}

// A page command's reply reaches the page once; a second reply is dropped.
TYPED_TEST_P(RuntimeContract, AReplyIsGivenAtMostOnce) {
  if (!TypeParam::kServesPages) GTEST_SKIP() << "this runtime loads no documents";
  std::atomic<int> calls{0};
  this->host_.on_asset = [](std::string_view path) -> std::optional<AssetResponse> {
    if (path != "/index.html") return std::nullopt;
    return html(
        "<title>waiting</title><script>"
        "window.__QEL_IPC__.invoke('twice', {}).then("
        "  (value) => { document.title = 'reply ' + value; },"
        "  (error) => { document.title = 'error ' + error; });"
        "</script>");
  };
  this->host_.on_ipc = [&](NativeId, IpcMessage message, IpcReply reply) {
    ++calls;
    EXPECT_EQ(message.command, "twice");
    reply(InvokeResponse{true, Json(1)});
    reply(InvokeResponse{true, Json(2)});
    // And once more from another thread, as a plugin's worker would.
    std::thread([reply] { reply(InvokeResponse{false, Json("late")}); }).join();
  };
  this->run_with([&] {
    this->open_window(1, this->asset_url("/index.html"));
    ASSERT_TRUE(this->host_.wait_until([&] { return this->host_.seen_title("reply 1"); }))
        << "the first reply did not reach the page";
  });
  EXPECT_EQ(calls.load(), 1);
  for (const std::string& title : this->host_.titles())
    EXPECT_TRUE(title == "waiting" || title == "reply 1") << "the page saw: " << title;
}

// Logging out, a service manager's stop, Ctrl+C: while the loop runs each
// is the host's quit request, so the run ends in order (the core then saves
// the window state as on any exit), and the process lives on until it does.
TYPED_TEST_P(RuntimeContract, ATerminationSignalIsTheHostsQuitRequest) {
  if (!TypeParam::kTakesSignals) GTEST_SKIP() << "this runtime takes no signals";
  int asked = 0;
  const int code = this->run_with([&] {
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
      ASSERT_EQ(::kill(::getpid(), number), 0);
      ++asked;
      ASSERT_TRUE(this->host_.wait_until([&] { return this->host_.quit_requests() == asked; }))
          << "signal " << number << " did not reach the host";
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(this->host_.quit_requests(), 3);
}

REGISTER_TYPED_TEST_SUITE_P(RuntimeContract, PostAfterTheLoopEndedIsRefused,
                            QueriesWorkFromOtherThreads,
                            NavigationRequestedFiresForTheMainFrameOnly,
                            TheAssetHostAnswersWithItsPolicyHeader, AReplyIsGivenAtMostOnce,
                            ATerminationSignalIsTheHostsQuitRequest);

}  // namespace qel::fw::contract
