// Windows and their web views. Every operation may be called from any thread:
// off the main thread it is posted to the event loop, and the two queries
// (is_window_visible, read_web_view_url) wait for the answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/window_config.h"
#include "qel/web/url.h"

namespace qel::fw {

class WebView;

class Window {
 public:
  Window(AppHandle app, uint64_t id, std::string label)
      : app_(std::move(app)), id_(id), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  const AppHandle& app() const { return app_; }
  uint64_t id() const { return id_; }
  // Every window has one web view with the window's label.
  WebView web_view() const;

 private:
  AppHandle app_;
  uint64_t id_;
  std::string label_;
};

class WebView {
 public:
  WebView(AppHandle app, uint64_t id, std::string label)
      : app_(std::move(app)), id_(id), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  const AppHandle& app() const { return app_; }
  uint64_t id() const { return id_; }
  // The window that carries it (same id and label).
  Window window() const { return Window(app_, id_, label_); }

 private:
  AppHandle app_;
  uint64_t id_;
  std::string label_;
};

inline WebView Window::web_view() const {
  return WebView(app_, id_, label_);
}

std::optional<Window> get_window_by_label(const AppHandle& app, std::string_view label);
// Every open window, in creation order.
std::vector<Window> get_all_windows(const AppHandle& app);

Status unminimize_window(const Window& window);
Status minimize_window(const Window& window);
Status show_window(const Window& window);
Status set_window_focus(const Window& window);
Status hide_window(const Window& window);
// Raises the close request that the run-event handler sees.
Status close_window(const Window& window);
Result<bool> is_window_visible(const Window& window);

enum class AttentionKind : uint8_t { Critical, Informational };
// nullopt cancels a pending request.
Status request_window_attention(const Window& window, std::optional<AttentionKind> kind);

Status navigate_web_view(const WebView& web_view, const web::Url& url);
Status reload_web_view(const WebView& web_view);
Status evaluate_script(const WebView& web_view, std::string_view script);
Result<web::Url> read_web_view_url(const WebView& web_view);

// The parts of a window's geometry that are saved and restored.
enum WindowStateFlag : uint32_t {
  kWindowStateSize = 1,
  kWindowStatePosition = 2,
  kWindowStateMaximized = 4,
  kWindowStateVisible = 8,
  kWindowStateDecorations = 16,
  kWindowStateFullscreen = 32,
};
using WindowStateFlags = uint32_t;

// Geometry in logical pixels, for the window-state record.
struct WindowGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

struct Monitor {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  bool primary = false;
  // The part that panels and docks leave to windows; an empty one is the
  // whole monitor.
  int32_t work_x = 0;
  int32_t work_y = 0;
  uint32_t work_width = 0;
  uint32_t work_height = 0;
};

Result<WindowGeometry> window_geometry(const Window& window);
// Applies the members that `flags` select (the window-state bits:
// size 1, position 2, maximized 4, visible 8, decorations 16, fullscreen 32).
Status apply_window_geometry(const Window& window, const WindowGeometry& geometry,
                             WindowStateFlags flags);
Status center_window(const Window& window);
Result<std::vector<Monitor>> available_monitors(const AppHandle& app);

// The web-view hooks, called on the main thread.
enum class PageLoadEvent : uint8_t { Started, Finished };
using PageLoadHandler = std::function<void(const WebView&, const web::Url&, PageLoadEvent)>;
using TitleChangedHandler = std::function<void(const WebView&, const std::string&)>;
// True lets the navigation go ahead.
using NavigationHandler = std::function<bool(const web::Url&)>;

struct NewWindowFeatures {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> x;
  std::optional<double> y;
  std::string frame_name;
};
enum class NewWindowResponse : uint8_t { Allow, Deny };
using NewWindowHandler =
    std::function<NewWindowResponse(const web::Url&, const NewWindowFeatures&)>;

struct DownloadEvent {
  enum class Kind : uint8_t { Requested, Finished };
  Kind kind = Kind::Requested;
  web::Url url;
  // Requested: the destination, the web view's proposal until the handler sets it.
  std::filesystem::path destination;
  // Finished: the path written, if any, and whether the download succeeded.
  std::optional<std::filesystem::path> path;
  bool success = false;
};
// Requested: true lets the download go ahead to `destination`; false cancels it.
using DownloadHandler = std::function<bool(const WebView&, DownloadEvent&)>;

class WindowBuilder {
 public:
  WindowBuilder(AppHandle app, WindowConfig config)
      : app_(std::move(app)), config_(std::move(config)) {}

  // Runs at the creation of every document of the web view (in frames too),
  // before the document's own scripts, in the order added, after the
  // framework's own page scripts.
  WindowBuilder& add_main_frame_script(std::string script) {
    scripts_.push_back(std::move(script));
    return *this;
  }
  WindowBuilder& on_page_load(PageLoadHandler handler) {
    on_page_load_ = std::move(handler);
    return *this;
  }
  WindowBuilder& on_title_changed(TitleChangedHandler handler) {
    on_title_changed_ = std::move(handler);
    return *this;
  }
  WindowBuilder& on_navigation(NavigationHandler handler) {
    on_navigation_ = std::move(handler);
    return *this;
  }
  WindowBuilder& on_new_window(NewWindowHandler handler) {
    on_new_window_ = std::move(handler);
    return *this;
  }
  WindowBuilder& on_download(DownloadHandler handler) {
    on_download_ = std::move(handler);
    return *this;
  }

  // Creates the window and its web view, which starts loading its address.
  // Main thread only.
  Result<Window> build_window();

  const WindowConfig& config() const { return config_; }

 private:
  friend class detail::AppCore;
  AppHandle app_;
  WindowConfig config_;
  std::vector<std::string> scripts_;
  PageLoadHandler on_page_load_;
  TitleChangedHandler on_title_changed_;
  NavigationHandler on_navigation_;
  NewWindowHandler on_new_window_;
  DownloadHandler on_download_;
};

inline WindowConfig copy_window_config(const WindowConfig& config) {
  return config;
}

// A builder carrying every setting of `config`; fails when a label is taken.
Result<WindowBuilder> new_window_builder_from_config(const AppHandle& app,
                                                     const WindowConfig& config);

}  // namespace qel::fw
