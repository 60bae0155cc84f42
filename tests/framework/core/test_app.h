// A small application for framework tests on the simulated runtime.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel/fw/app.h"
#include "qel/fw/context.h"
#include "qel/fw/os.h"

namespace qel::fw::testing {

// A thread-safe list of what happened, in order.
class EventLog {
 public:
  // Entries are kept in the order threads take the lock.
  void add(std::string entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so callers can inspect the log while other threads keep adding.
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
  }

 private:
  // Mutable so that the const entries() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// One page, "/index.html"; prepare() runs the given hook.
class TestAssets final : public AssetProvider {
 public:
  explicit TestAssets(std::function<void(const AppHandle&)> on_prepare)
      : on_prepare_(std::move(on_prepare)) {}
  // on_prepare may be empty, in which case prepare does nothing.
  void prepare(const AppHandle& app) override {
    if (on_prepare_) on_prepare_(app);
  }
  std::optional<std::vector<uint8_t>> fetch(std::string_view key) const override {
    // Only the exact key "/index.html" is served, as the bytes of a fixed page; every other key
    // gives nullopt.
    if (key != "/index.html") return std::nullopt;
    const std::string page = "<html>test</html>";
    return std::vector<uint8_t>(page.begin(), page.end());
  }
  // The list of entries and the page hashes are always empty.
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_entries() const override {
    return {};
  }
  std::vector<HashSource> page_hashes(std::string_view) const override { return {}; }

 private:
  std::function<void(const AppHandle&)> on_prepare_;
};

// Without a URL the window loads the app's index.html. create is passed through as given.
inline WindowConfig window_config(std::string label, bool create,
                                  WindowUrl url = AppPath{"index.html"}) {
  WindowConfig config;
  config.label = std::move(label);
  config.create = create;
  config.url = std::move(url);
  return config;
}

// Both arguments are optional, and the product version is fixed at 1.2.3.
inline AppContext make_context(std::vector<WindowConfig> windows = {},
                               std::function<void(const AppHandle&)> on_prepare = {}) {
  AppContext context;
  context.config.identity.product_name = "Test";
  context.config.identity.identifier = "com.example.test";
  context.config.app.windows = std::move(windows);
  context.assets = std::make_unique<TestAssets>(std::move(on_prepare));
  context.product.name = "Test";
  context.product.version = *web::SemVer::parse("1.2.3");
  return context;
}

inline const char* kind_name(RunEventKind kind) {
  switch (kind) {
    case RunEventKind::Ready:
      return "Ready";
    case RunEventKind::WindowCloseRequested:
      return "CloseRequested";
    case RunEventKind::WindowDestroyed:
      return "Destroyed";
    case RunEventKind::ExitRequested:
      return "ExitRequested";
    case RunEventKind::Exit:
      return "Exit";
  }
  // Returned for a kind value outside the listed cases.
  return "?";
}

// "Kind", "Kind:label" or "Kind(code)".
inline std::string describe(const RunEvent& event) {
  std::string text = kind_name(event.kind);
  if (!event.window_label.empty()) text += ":" + event.window_label;
  // Any exit code that is present is printed, zero included. Exit with code 0 gives "Exit(0)", and
  // a close request for "main" gives "CloseRequested:main".
  if (event.exit_code) text += "(" + std::to_string(*event.exit_code) + ")";
  return text;
}

// Builds and runs an application; a failed build ends the program with 101.
inline void run_app(AppBuilder builder, AppContext context, RunEventHandler on_run_event) {
  Result<App> app = builder.build_application(std::move(context));
  if (!app) fatal_error("build failed: " + app.error());
  run_event_loop(std::move(app).value(), std::move(on_run_event));
}

}  // namespace qel::fw::testing
