/*
 * Implements window and web-view operations as closures over the runtime. Each closure captures
 * the numeric id and any arguments by value, then goes to the app core's window_command or
 * window_query, which runs it on the event loop against the window with that id. Web-view
 * operations reach the core through the carrying window, since the two share an id. Lookups by
 * label, monitor queries and the builder go straight to the core.
 */
#include "qel/fw/window.h"

#include "app_core.h"

namespace qel::fw {

namespace {

// The app core is reached through the handle each window carries.
detail::AppCore& core_of(const Window& window) {
  return window.app().core();
}

}  // namespace

std::optional<Window> get_window_by_label(const AppHandle& app, std::string_view label) {
  return app.core().window_by_label(label);
}

std::vector<Window> get_all_windows(const AppHandle& app) {
  return app.core().all_windows();
}

Status unminimize_window(const Window& window) {
  return core_of(window).window_command(
      window.id(), [id = window.id()](Runtime& rt) { return rt.unminimize_window(id); });
}

Status minimize_window(const Window& window) {
  return core_of(window).window_command(
      window.id(), [id = window.id()](Runtime& rt) { return rt.minimize_window(id); });
}

Status show_window(const Window& window) {
  return core_of(window).window_command(
      window.id(), [id = window.id()](Runtime& rt) { return rt.show_window(id); });
}

Status set_window_focus(const Window& window) {
  return core_of(window).window_command(
      window.id(), [id = window.id()](Runtime& rt) { return rt.focus_window(id); });
}

Status hide_window(const Window& window) {
  return core_of(window).window_command(
      window.id(), [id = window.id()](Runtime& rt) { return rt.hide_window(id); });
}

Status close_window(const Window& window) {
  return core_of(window).window_command(
      window.id(), [id = window.id()](Runtime& rt) { return rt.request_close(id); });
}

Result<bool> is_window_visible(const Window& window) {
  return core_of(window).window_query<bool>(
      window.id(), [id = window.id()](Runtime& rt) { return rt.is_visible(id); });
}

Status request_window_attention(const Window& window, std::optional<AttentionKind> kind) {
  // kind is captured by value, and nullopt passes through to the runtime unchanged.
  return core_of(window).window_command(window.id(), [id = window.id(), kind](Runtime& rt) {
    return rt.request_attention(id, kind);
  });
}

Status navigate_web_view(const WebView& web_view, const web::Url& url) {
  return core_of(web_view.window())
      .window_command(web_view.id(), [id = web_view.id(), href = url.href()](Runtime& rt) {
        return rt.navigate(id, href);
      });
}

Status reload_web_view(const WebView& web_view) {
  return core_of(web_view.window())
      .window_command(web_view.id(), [id = web_view.id()](Runtime& rt) { return rt.reload(id); });
}

Status evaluate_script(const WebView& web_view, std::string_view script) {
  return core_of(web_view.window())
      .window_command(web_view.id(), [id = web_view.id(), text = std::string(script)](Runtime& rt) {
        return rt.evaluate_script(id, text);
      });
}

Result<web::Url> read_web_view_url(const WebView& web_view) {
  return core_of(web_view.window())
      .window_query<web::Url>(web_view.id(), [id = web_view.id()](Runtime& rt) -> Result<web::Url> {
        // Runtime errors pass through as they are. An address that does not parse fails with the
        // address text in the message.
        Result<std::string> text = rt.current_url(id);
        if (!text) return fail(text.error());
        std::optional<web::Url> url = web::Url::parse(*text);
        if (!url) return fail("the web view's address is not a valid URL: " + *text);
        return std::move(*url);
      });
}

Result<WindowGeometry> window_geometry(const Window& window) {
  return core_of(window).window_query<WindowGeometry>(
      window.id(), [id = window.id()](Runtime& rt) { return rt.geometry(id); });
}

Status apply_window_geometry(const Window& window, const WindowGeometry& geometry,
                             WindowStateFlags flags) {
  return core_of(window).window_command(window.id(),
                                        [id = window.id(), geometry, flags](Runtime& rt) {
                                          return rt.set_geometry(id, geometry, flags);
                                        });
}

Status center_window(const Window& window) {
  return core_of(window).window_command(window.id(),
                                        [id = window.id()](Runtime& rt) { return rt.center(id); });
}

Result<std::vector<Monitor>> available_monitors(const AppHandle& app) {
  detail::AppCore& core = app.core();
  // Not tied to a window, so this uses the plain query and not the window-scoped one.
  return core.query<std::vector<Monitor>>([&core] { return core.runtime().monitors(); });
}

Result<Window> WindowBuilder::build_window() {
  return app_.core().build_window(*this);
}

Result<WindowBuilder> new_window_builder_from_config(const AppHandle& app,
                                                     const WindowConfig& config) {
  // Only the label is checked here; the builder then copies the whole config.
  if (app.core().label_taken(config.label))
    return fail("a window with the label `" + config.label + "` already exists");
  return WindowBuilder(app, config);
}

}  // namespace qel::fw
