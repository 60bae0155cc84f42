/*
 * Runs one top-level GTK window holding a WebKit web view and an optional menu bar, and reports
 * its events to the runtime's host. open() builds the window, then the web view with its user
 * scripts and message handlers, starts the first load, and then adds the menu and shows the
 * window. Every main-frame navigation passes through classifier_: loads the window starts itself
 * are expected and go straight to the host, others are classified from hints that a script in an
 * isolated world posts, and loads that slip past a verdict are judged at their response or
 * failure. Window-state and configure events keep maximized_, fullscreen_, iconified_ and place_,
 * which geometry() reports while the window is unmapped. Signal handlers get the raw object
 * pointer, while deferred work holds a weak_ptr.
 */
#include "native_window.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "command_host.h"
#include "compat.h"
#include "page_scripts.h"
#include "qel/web/url.h"
#include "runtime.h"
#include "web_context.h"

namespace qel::fw::gtk {

namespace {

#ifdef NDEBUG
constexpr bool kDevtoolsByDefault = false;
#else
constexpr bool kDevtoolsByDefault = true;
#endif

// Each Ctrl+plus multiplies the zoom by this and each Ctrl+minus divides by it: 1.0 becomes 1.1,
// then 1.21.
constexpr double kZoomStep = 1.1;
// A web process that ends again within this long of the last revival is left ended.
constexpr std::chrono::seconds kRevivePause{10};
constexpr int kAboutLogoSize = 128;

// Schemes whose loads get a response decision, where a navigation that went
// ahead without a verdict is judged at the latest.
constexpr std::array<std::string_view, 5> kRespondingSchemes = {"http", "https", "qel", "qel-ipc",
                                                                "file"};

// True only for a URL that parses and has one of the schemes above. "about:blank", a data: URL and
// text that does not parse all give false.
bool responds(std::string_view url) {
  const std::optional<web::Url> parsed = web::Url::parse(url);
  if (!parsed) return false;
  return std::find(kRespondingSchemes.begin(), kRespondingSchemes.end(), parsed->scheme()) !=
         kRespondingSchemes.end();
}

// A null request and a null URI both give an empty string.
std::string uri_of(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// Negative sizes become 0, and halves round away from zero: 799.5 gives 800.
int to_pixels(double logical) {
  return static_cast<int>(std::lround(std::max(0.0, logical)));
}

// Scales 0–255 channels to GDK's 0–1 range; 255 gives 1.0 and 128 about 0.502.
GdkRGBA to_rgba(const Color& color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// Injects at document start into every frame. With a world name it injects into that isolated
// world, otherwise into the page's own world. The manager holds its own reference, so the local
// one is dropped.
void add_script(WebKitUserContentManager* content, const std::string& source,
                const char* world = nullptr) {
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Picks the monitor holding the window once it has a GdkWindow, else the primary monitor, else the
// first. With no monitor the area stays all zero: apply_geometry_config treats that as unknown,
// and center() then places the window at the origin.
GdkRectangle work_area_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_window != nullptr
                            ? gdk_display_get_monitor_at_window(display, gdk_window)
                            : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

// A navigation decision waiting for the frames' hints.
struct NativeWindow::HeldDecision {
  // Weak, so a window closed during the round trip is not touched when the round trip ends.
  std::weak_ptr<NativeWindow> window;
  // Retained so the decision outlives the signal handler that received it.
  GObjectPtr<WebKitPolicyDecision> decision;
  std::string url;
  bool is_redirect = false;
};

NativeWindow::NativeWindow(GtkRuntime& runtime, WindowSpec spec)
    : runtime_(runtime), spec_(std::move(spec)) {}

// close() leaves every handle empty, so closing an already closed window has no further effect.
NativeWindow::~NativeWindow() {
  close();
}

// The object must be owned by a std::shared_ptr before open() runs, because weak_from_this() is
// empty otherwise. Standard menu items would then do nothing, and every held navigation would be
// ignored.
Status NativeWindow::open(WebContext& context, const std::optional<Menu>& menu, GtkWindow* parent) {
  // Created first so that close() can cancel the evaluations decide_navigation starts.
  cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  std::weak_ptr<NativeWindow> weak = weak_from_this();
  // Menu items can outlive the window. The standard-item callback holds only a weak pointer and
  // does nothing once the window is gone.
  menu_actions_ = std::make_shared<const MenuActions>(
      MenuActions{[this_runtime = &runtime_](const std::string& id) {
                    if (RuntimeHost* host = this_runtime->host()) host->menu_event(id);
                  },
                  [weak](PredefinedMenuItem item) {
                    if (auto self = weak.lock()) self->run_predefined(item);
                  }});

  build_window(parent);
  build_web_view(context);
  // The load first, so the web process starts while the menu bar and the
  // window's presentation are built.
  classifier_.expect_main_load(spec_.start_url);
  webkit_web_view_load_uri(view_.get(), spec_.start_url.c_str());
  if (menu) set_menu(*menu);

  const WindowConfig& config = spec_.config;
  // Shows the box and its children but not the window itself; whether the window appears is
  // decided below.
  gtk_widget_show_all(box_.get());
  if (config.maximized) gtk_window_maximize(window_.get());
  if (config.fullscreen) gtk_window_fullscreen(window_.get());
  // focus() presents the window, which also shows it. A window that is not visible is still built
  // and keeps loading.
  if (config.visible) {
    if (config.focus)
      focus();
    else
      gtk_widget_show(GTK_WIDGET(window_.get()));
  }

  return ok();
}

void NativeWindow::build_window(GtkWindow* parent) {
  const WindowConfig& config = spec_.config;
  // Top-level windows are owned by GTK; the extra reference keeps the object valid until close()
  // drops it after gtk_widget_destroy.
  window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = window_.get();
  gtk_window_set_title(window, config.title.c_str());
  if (config.window_classname) compat::set_window_class(window, config.window_classname->c_str());
  if (parent != nullptr) gtk_window_set_transient_for(window, parent);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  // The preference is set on the process-wide default GtkSettings, so it reaches every window, not
  // just this one.
  if (config.theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *config.theme == Theme::Dark, nullptr);
  else
    runtime_.follow_desktop_color_scheme();
  // The RGBA visual is used only when the screen offers one; the window is made app-paintable
  // either way.
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }

  apply_icons();
  apply_geometry_config();

  box_ = GObjectPtr<GtkWidget>::retain(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), box_.get());

  // Each handler gets the raw this; close() clears signals_ before destroying the window.
  signals_.emplace_back(window, "delete-event", callback(&on_delete), this);
  signals_.emplace_back(window, "window-state-event", callback(&on_window_state), this);
  signals_.emplace_back(window, "configure-event", callback(&on_configure), this);
  signals_.emplace_back(window, "realize", callback(&on_realize), this);
  // Without zoom hotkeys no key handler is connected here at all.
  if (config.zoom_hotkeys_enabled)
    signals_.emplace_back(window, "key-press-event", callback(&on_key_press), this);
}

void NativeWindow::apply_icons() {
  // Every size the application has, so each place (title bar, task switcher,
  // dock) scales the nearest one; the default icon where there are none.
  GList* list = nullptr;
  // The list only borrows the pixbufs, and g_list_free frees only its nodes. fallback stays alive
  // until the icons are set.
  for (const GObjectPtr<GdkPixbuf>& icon : runtime_.app_icons())
    list = g_list_append(list, icon.get());
  GObjectPtr<GdkPixbuf> fallback;
  // The spec's RGBA icon is used only when the runtime has no icons. If no pixbuf comes of it, no
  // icon list is set.
  if (list == nullptr) {
    fallback = pixbuf_of(RgbaImage{
        {spec_.icon.rgba.begin(), spec_.icon.rgba.end()}, spec_.icon.width, spec_.icon.height});
    if (fallback) list = g_list_append(list, fallback.get());
  }
  if (list != nullptr) gtk_window_set_icon_list(window_.get(), list);
  g_list_free(list);
}

void NativeWindow::apply_geometry_config() {
  const WindowConfig& config = spec_.config;
  GtkWindow* window = window_.get();
  int width = to_pixels(config.width);
  int height = to_pixels(config.height);

  GdkGeometry hints{};
  int mask = 0;
  // One given side is enough; the other minimum is then 0.
  if (config.min_width || config.min_height) {
    hints.min_width = to_pixels(config.min_width.value_or(0));
    hints.min_height = to_pixels(config.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  // A missing maximum side is set to G_MAXSHORT.
  if (config.max_width || config.max_height) {
    hints.max_width = config.max_width ? to_pixels(*config.max_width) : G_MAXSHORT;
    hints.max_height = config.max_height ? to_pixels(*config.max_height) : G_MAXSHORT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));

  // prevent_overflow holds either a flag or a margin. A margin turns it on, true turns it on with
  // no margin, and false leaves the size alone. Example: with a 1920x1040 work area, a 100x50
  // margin and a configured 2000x900, the size becomes 1820x900.
  if (config.prevent_overflow) {
    // The window must fit the work area, less the margin when one is given.
    uint32_t margin_width = 0;
    uint32_t margin_height = 0;
    if (const auto* margin = std::get_if<OverflowMargin>(&*config.prevent_overflow)) {
      margin_width = margin->width;
      margin_height = margin->height;
    }
    const bool on = !std::holds_alternative<bool>(*config.prevent_overflow) ||
                    std::get<bool>(*config.prevent_overflow);
    // The window is not realized yet here, so work_area_of falls back to the primary monitor.
    const GdkRectangle area = work_area_of(window);
    if (on && area.width > 0 && area.height > 0) {
      // The result never drops below 1 pixel, even when the margin is larger than the area.
      width = std::min(width, std::max(1, area.width - static_cast<int>(margin_width)));
      height = std::min(height, std::max(1, area.height - static_cast<int>(margin_height)));
    }
  }
  gtk_window_set_default_size(window, std::max(1, width), std::max(1, height));

  // Centring wins over a given position, and a position is applied only when both x and y are
  // given.
  if (config.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  else if (config.x && config.y)
    gtk_window_move(window, to_pixels(*config.x), to_pixels(*config.y));
}

void NativeWindow::build_web_view(WebContext& context) {
  const WindowConfig& config = spec_.config;
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = content_.get();

  // The bridge first, then the plugins' and the window's scripts in order.
  add_script(content, bridge_script(spec_.invoke_key));
  for (const std::string& script : spec_.page_scripts) add_script(content, script);
  const std::string world(kFramesWorld);
  const std::string handler(kFramesHandler);
  // The frame-hint script runs in the isolated world, and its handler is registered only in that
  // same world, so the page's own scripts cannot post hints.
  add_script(content, frame_hints_script(), world.c_str());
  signals_.emplace_back(content, ("script-message-received::" + handler).c_str(),
                        callback(&on_frame_hint), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, handler.c_str(),
                                                                       world.c_str());
  // The bridge's relay: only this world can post to it, and it says the origin.
  const std::string relay(kRelayHandler);
  add_script(content, relay_script(spec_.invoke_key), world.c_str());
  signals_.emplace_back(content, ("script-message-with-reply-received::" + relay).c_str(),
                        callback(&on_relayed_call), this);
  // Registered with reply support, so each relayed call comes with a WebKitScriptMessageReply that
  // on_relayed_call passes on.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, relay.c_str(),
                                                                         world.c_str());

  GObjectPtr<WebKitSettings> settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(),
                                              config.devtools.value_or(kDevtoolsByDefault));
  webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
  // Every window.open reaches the new-window hook, which decides.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  // Without it the top document's script-driven navigations have no hint and
  // are judged only at their response (or their failure).
  compat::enable_feature(settings.get(), kNavigationFeature);
  if (config.user_agent) webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());

  view_ = GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                   content, "settings", settings.get(), nullptr)));
  WebKitWebView* view = view_.get();
  // An explicit background colour wins over transparency; a transparent window with no colour gets
  // a fully clear view background.
  if (config.background_color) {
    const GdkRGBA color = to_rgba(*config.background_color);
    webkit_web_view_set_background_color(view, &color);
  } else if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // Drag and drop is turned off by removing the view as a drop target.
  if (!config.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view));

  signals_.emplace_back(view, "decide-policy", callback(&on_decide_policy), this);
  signals_.emplace_back(view, "create", callback(&on_create), this);
  signals_.emplace_back(view, "load-changed", callback(&on_load_changed), this);
  signals_.emplace_back(view, "load-failed", callback(&on_load_failed), this);
  signals_.emplace_back(view, "notify::title", callback(&on_title), this);
  signals_.emplace_back(view, "web-process-terminated", callback(&on_web_process_ended), this);

  // Packed at the end, so a menu bar packed at the start sits above it.
  gtk_box_pack_end(GTK_BOX(box_.get()), GTK_WIDGET(view), TRUE, TRUE, 0);
}

// Cancelling first makes pending hint evaluations complete; their callback then finds view_ reset
// and ignores the held decision. Each later step checks or resets a handle, so a second call does
// no harm.
void NativeWindow::close() {
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  signals_.clear();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  view_.reset();
  content_.reset();
  menu_bar_.reset();
  accel_.reset();
  box_.reset();
  window_.reset();
}

// --- menus ---------------------------------------------------------------------------

void NativeWindow::set_menu(const Menu& menu) {
  // Does nothing once the window is closed. A later call destroys the old bar and removes its
  // accelerator group, so the old shortcuts stop working.
  if (!window_) return;
  if (menu_bar_) gtk_widget_destroy(menu_bar_.get());
  if (accel_) gtk_window_remove_accel_group(window_.get(), accel_.get());
  accel_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window_.get(), accel_.get());
  menu_bar_ = GObjectPtr<GtkWidget>::retain(gtk_menu_bar_new());
  // Every item shares menu_actions_, which open() builds.
  fill_menu_shell(GTK_MENU_SHELL(menu_bar_.get()), menu.items, accel_.get(), menu_actions_);
  gtk_box_pack_start(GTK_BOX(box_.get()), menu_bar_.get(), FALSE, FALSE, 0);
  // Moved to the first slot so the bar sits above the web view.
  gtk_box_reorder_child(GTK_BOX(box_.get()), menu_bar_.get(), 0);
  // Shown explicitly because the window may already be on screen when the menu is set.
  gtk_widget_show_all(menu_bar_.get());
}

// Editing commands act on whatever has focus in the page. Maximize and full screen toggle from the
// state the last window-state event reported. Close Window goes to the host just as the title-bar
// close button does, so the host may refuse it.
void NativeWindow::run_predefined(PredefinedMenuItem item) {
  if (!window_) return;
  WebKitWebView* view = view_.get();
  GtkWindow* window = window_.get();
  switch (item) {
    case PredefinedMenuItem::Separator:
      return;
    case PredefinedMenuItem::Undo:
      return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
    case PredefinedMenuItem::Redo:
      return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
    case PredefinedMenuItem::Cut:
      return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
    case PredefinedMenuItem::Copy:
      return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
    case PredefinedMenuItem::Paste:
      return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
    case PredefinedMenuItem::SelectAll:
      return webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case PredefinedMenuItem::Minimize:
      return gtk_window_iconify(window);
    case PredefinedMenuItem::Maximize:
      return maximized_ ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    case PredefinedMenuItem::Fullscreen:
      return fullscreen_ ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    case PredefinedMenuItem::CloseWindow:
      if (RuntimeHost* host = runtime_.host()) host->close_requested(id());
      return;
    case PredefinedMenuItem::Quit:
      return runtime_.quit_from_menu();
    case PredefinedMenuItem::About:
      return show_about();
  }
}

void NativeWindow::show_about() {
  const ApplicationInfo& info = runtime_.app_info();
  const gchar* title = gtk_window_get_title(window_.get());
  // The application's name, else the window title, else an empty name.
  const std::string name = !info.name.empty() ? info.name : (title != nullptr ? title : "");
  GObjectPtr<GdkPixbuf> logo = icon_at_size(runtime_.app_icons(), kAboutLogoSize);
  // An empty version is passed as null so the dialog leaves it out.
  gtk_show_about_dialog(window_.get(), "program-name", name.c_str(), "version",
                        info.version.empty() ? nullptr : info.version.c_str(), "logo", logo.get(),
                        nullptr);
}

// --- window operations -------------------------------------------------------------

void NativeWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_.get()));
}
void NativeWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}
void NativeWindow::unminimize() {
  gtk_window_deiconify(window_.get());
}
void NativeWindow::minimize() {
  gtk_window_iconify(window_.get());
}

void NativeWindow::focus() {
  // An activation token is taken once, so only the first focus after the runtime gets one presents
  // with it.
  if (std::optional<std::string> token = runtime_.take_activation_token())
    present_with_token(window_.get(), *token);
  else
    gtk_window_present(window_.get());
}
bool NativeWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}
void NativeWindow::set_attention(bool on) {
  gtk_window_set_urgency_hint(window_.get(), on);
}

// While the window is unmapped and has a remembered place, that place is reported, so a size set
// before showing reads back as set. Minimized, visible and decorated are always read live.
WindowGeometry NativeWindow::geometry() const {
  GtkWindow* window = window_.get();
  WindowGeometry geometry;
  if (place_ && !gtk_widget_get_mapped(GTK_WIDGET(window))) {
    geometry = *place_;
  } else {
    read_size_and_position(geometry);
    geometry.maximized = maximized_;
    geometry.fullscreen = fullscreen_;
  }
  geometry.minimized = iconified_;
  geometry.visible = visible();
  geometry.decorated = gtk_window_get_decorated(window);
  return geometry;
}

// Negative sizes from GTK are clamped to 0.
void NativeWindow::read_size_and_position(WindowGeometry& geometry) const {
  GtkWindow* window = window_.get();
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &geometry.x, &geometry.y);
  geometry.width = static_cast<uint32_t>(std::max(0, width));
  geometry.height = static_cast<uint32_t>(std::max(0, height));
}

// Ignored while unmapped. While maximized, full screen or iconified, only the flags are updated,
// so the place keeps the last normal size. Example: a window at 100,100 of 800x600 that is then
// maximized keeps those numbers, with maximized set.
void NativeWindow::note_place() {
  GtkWindow* window = window_.get();
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  WindowGeometry place = place_.value_or(WindowGeometry{});
  // A maximized or full-screen window keeps the place it is restored to.
  if (!maximized_ && !fullscreen_ && !iconified_) read_size_and_position(place);
  place.maximized = maximized_;
  place.fullscreen = fullscreen_;
  place_ = place;
}

// Returns FALSE so GTK's own configure handling still runs.
gboolean NativeWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  static_cast<NativeWindow*>(data)->note_place();
  return FALSE;
}

// place_ is updated before GTK is told, so geometry() on an unmapped window reports the request. A
// zero width or height skips the size. Changes apply in this order: size, position, maximized,
// visibility, decorations, full screen.
void NativeWindow::set_geometry(const WindowGeometry& geometry, WindowStateFlags flags) {
  GtkWindow* window = window_.get();
  // What a window that is not shown yet reports until it is.
  WindowGeometry place = place_.value_or(this->geometry());
  if ((flags & kWindowStateSize) != 0 && geometry.width > 0 && geometry.height > 0) {
    place.width = geometry.width;
    place.height = geometry.height;
  }
  if ((flags & kWindowStatePosition) != 0) {
    place.x = geometry.x;
    place.y = geometry.y;
  }
  if ((flags & kWindowStateMaximized) != 0) place.maximized = geometry.maximized;
  if ((flags & kWindowStateFullscreen) != 0) place.fullscreen = geometry.fullscreen;
  place_ = place;
  if ((flags & kWindowStateSize) != 0 && geometry.width > 0 && geometry.height > 0)
    gtk_window_resize(window, static_cast<int>(geometry.width), static_cast<int>(geometry.height));
  if ((flags & kWindowStatePosition) != 0) gtk_window_move(window, geometry.x, geometry.y);
  if ((flags & kWindowStateMaximized) != 0)
    geometry.maximized ? gtk_window_maximize(window) : gtk_window_unmaximize(window);
  // Visibility uses show() and hide(), not focus(), so showing does not present the window.
  if ((flags & kWindowStateVisible) != 0) geometry.visible ? show() : hide();
  if ((flags & kWindowStateDecorations) != 0) gtk_window_set_decorated(window, geometry.decorated);
  if ((flags & kWindowStateFullscreen) != 0)
    geometry.fullscreen ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
}

// Centres on the work area and never starts left of or above it. An 800x600 window in a 1920x1080
// area at 0,0 moves to 560,240; a window larger than the area moves to the area's corner.
void NativeWindow::center() {
  GtkWindow* window = window_.get();
  const GdkRectangle area = work_area_of(window);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

void NativeWindow::navigate(std::string_view url) {
  const std::string target(url);
  // Marked as expected before the load starts, so decide_navigation hands it straight to the host.
  classifier_.expect_main_load(target);
  webkit_web_view_load_uri(view_.get(), target.c_str());
}

void NativeWindow::reload() {
  const char* current = webkit_web_view_get_uri(view_.get());
  // With no current URL, the reload goes ahead without being expected and is classified like any
  // other navigation.
  if (current != nullptr) classifier_.expect_main_load(current);
  webkit_web_view_reload(view_.get());
}

void NativeWindow::evaluate(std::string_view script) {
  // Runs in the page's own world, with no result callback.
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::string NativeWindow::url() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri != nullptr ? uri : "";
}

// --- navigation ------------------------------------------------------------------------

bool NativeWindow::ask_host(const std::string& url) {
  RuntimeHost* host = runtime_.host();
  if (host == nullptr) return false;
  if (!host->navigation_requested(id(), url)) return false;
  classifier_.approved(url);
  return true;
}

// A download verdict downloads without asking the host. A main-frame verdict asks the host and,
// for a redirect, tells the classifier the outcome. Any other verdict lets the load go ahead
// unasked.
void NativeWindow::settle(WebKitPolicyDecision* decision, Verdict verdict, const std::string& url,
                          bool is_redirect) {
  if (verdict == Verdict::Download) {
    webkit_policy_decision_download(decision);
    return;
  }
  if (verdict == Verdict::MainFrame) {
    const bool allowed = ask_host(url);
    if (is_redirect) classifier_.main_hop_judged(url, allowed);
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return;
    }
  }
  webkit_policy_decision_use(decision);
}

// Always returns true, since the decision is settled either here or, for a held one, in
// on_hints_flushed. Expected loads skip classification entirely.
bool NativeWindow::decide_navigation(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string url = uri_of(webkit_navigation_action_get_request(action));
  const bool redirect = webkit_navigation_action_is_redirect(action);

  if (classifier_.claim_expected(url)) {
    settle(decision, Verdict::MainFrame, url, redirect);
    return true;
  }
  // No document yet means no frames: nothing to wait for.
  if (!has_document_) {
    settle(decision,
           classifier_.classify(url, redirect, responds(url), FrameClassifier::Clock::now()), url,
           redirect);
    return true;
  }
  // The hints the frames posted before this navigation was asked for are
  // delivered before the answer to this round trip.
  auto* held = new HeldDecision{weak_from_this(),
                                GObjectPtr<WebKitPolicyDecision>::retain(decision), url, redirect};
  // The held decision keeps a reference to the WebKit decision but only a weak one to the window.
  // An empty script in the frames world makes the round trip, and its end, on_hints_flushed,
  // classifies the URL with the hints that arrived meanwhile.
  const std::string world(kFramesWorld);
  webkit_web_view_evaluate_javascript(view_.get(), "void 0", -1, world.c_str(), nullptr,
                                      cancellable_.get(), &on_hints_flushed, held);
  return true;
}

// Takes ownership of the HeldDecision, so it is freed on every path. The script's result is
// released and any error ignored, so a cancelled or failed round trip still decides. If the window
// is gone or closed, the navigation is ignored.
void NativeWindow::on_hints_flushed(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<HeldDecision> held(static_cast<HeldDecision*>(data));
  guarded("navigation decision", [&] {
    GErrorPtr error;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()))
      g_object_unref(value);
    std::shared_ptr<NativeWindow> self = held->window.lock();
    if (!self || !self->view_) {
      webkit_policy_decision_ignore(held->decision.get());
      return;
    }
    const Verdict verdict = self->classifier_.classify(
        held->url, held->is_redirect, responds(held->url), FrameClassifier::Clock::now());
    self->settle(held->decision.get(), verdict, held->url, held->is_redirect);
  });
}

// Only main-frame main resources are judged. Returning false leaves every other response, and an
// allowed main one, to WebKit's default handling. A load approved earlier is claimed without
// asking the host again.
bool NativeWindow::decide_response(WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
  const std::string url = uri_of(webkit_response_policy_decision_get_request(response));
  RuntimeHost* host = runtime_.host();
  // A main-frame load that went ahead without a verdict is judged now, before
  // anything of it is shown.
  bool allowed = classifier_.claim_approved(url);
  if (!allowed) allowed = host != nullptr && host->navigation_requested(id(), url);
  classifier_.main_hop_judged(url, allowed);
  if (allowed) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

// With no host the request is dropped. The target frame's name, when there is one, goes to the
// host with the URL.
void NativeWindow::new_window(WebKitNavigationAction* action) {
  RuntimeHost* host = runtime_.host();
  if (host == nullptr) return;
  NewWindowFeatures features;
  if (const char* name = webkit_navigation_action_get_frame_name(action))
    features.frame_name = name;
  host->new_window_requested(id(), uri_of(webkit_navigation_action_get_request(action)), features);
}

// --- signal handlers ----------------------------------------------------------------------

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // The host decides; it calls destroy_window when the close goes ahead.
  const NativeId window = self->id();
  GtkRuntime& runtime = self->runtime_;
  // The id and runtime are copied out first because the host may destroy this window during the
  // call, so nothing of self is read afterwards. Returning TRUE stops GTK's default handling of
  // the close.
  guarded("close request", [&] {
    if (RuntimeHost* host = runtime.host()) host->close_requested(window);
  });
  return TRUE;
}

// The three flags are replaced from the new state before note_place reads them.
gboolean NativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  const GdkWindowState state = event->new_window_state;
  self->iconified_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->note_place();
  return FALSE;
}

// The GdkWindow exists only from realize on, so the functions are set here; with everything
// allowed, nothing changes.
void NativeWindow::on_realize(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  const WindowConfig& config = self->spec_.config;
  if (config.maximizable && config.minimizable && config.closable) return;
  // With GDK_FUNC_ALL set, the listed functions are the ones taken away.
  guint functions = GDK_FUNC_ALL;
  if (!config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (!config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (!config.closable) functions |= GDK_FUNC_CLOSE;
  if (GdkWindow* window = gtk_widget_get_window(widget))
    gdk_window_set_functions(window, static_cast<GdkWMFunction>(functions));
}

// Acts only with Ctrl held and a view present. Plus, equals and keypad plus zoom in; minus and
// keypad minus zoom out; 0 resets to 1.0. TRUE consumes the key, and every other key returns
// FALSE.
gboolean NativeWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if ((event->state & GDK_CONTROL_MASK) == 0 || !self->view_) return FALSE;
  WebKitWebView* view = self->view_.get();
  const double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, zoom * kZoomStep);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, zoom / kZoomStep);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// A false result leaves the decision to WebKit's default. New-window requests are always refused
// here, after the host is told.
gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  bool handled = false;
  guarded("navigation policy", [&] {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        handled = self->decide_navigation(decision);
        return;
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // The host decides what becomes of it; the runtime never opens a window.
        self->new_window(webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        handled = true;
        return;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        handled = self->decide_response(decision);
        return;
    }
  });
  return handled;
}

// Returning null means WebKit creates no new view.
GtkWidget* NativeWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  guarded("new window", [&] { static_cast<NativeWindow*>(data)->new_window(action); });
  return nullptr;
}

// Started clears quiet_finish_ and tells the classifier and the host. Committed marks that a
// document exists, which routes later navigations through the hint round trip, and clears
// last_title_ so the new document's title is reported even if unchanged. Finished is reported
// unless a refused load set quiet_finish_.
void NativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("page load", [&] {
    RuntimeHost* host = self->runtime_.host();
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri != nullptr ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        self->quiet_finish_ = false;
        self->classifier_.main_load_started(url);
        if (host != nullptr) host->page_load(self->id(), url, PageLoadEvent::Started);
        return;
      case WEBKIT_LOAD_REDIRECTED:
        return;
      case WEBKIT_LOAD_COMMITTED:
        self->has_document_ = true;
        self->last_title_.reset();
        self->classifier_.main_load_settled();
        return;
      case WEBKIT_LOAD_FINISHED:
        self->classifier_.main_load_settled();
        // A refused load leaves the page as it was: nothing new finished.
        if (std::exchange(self->quiet_finish_, false)) return;
        if (host != nullptr) host->page_load(self->id(), url, PageLoadEvent::Finished);
        return;
    }
  });
}

// A load is elsewhere when it failed after committing and the view shows a different URL than the
// failing one. A Judge outcome asks the host: an allowed load gets WebKit's default handling, and
// a refused one that ended elsewhere goes back to the previous page. Refused and Quiet failures
// return TRUE, so no error page appears, and mark the coming finish as quiet.
gboolean NativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri,
                                      GError* error, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  gboolean handled = FALSE;
  guarded("failed load", [&] {
    const bool cancelled = error != nullptr && g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                                               WEBKIT_NETWORK_ERROR_CANCELLED);
    const std::string url = uri != nullptr ? uri : "";
    // WebKit commits some loads it then ends at an address it never asked
    // about (a redirect to data: or about:, say): judged here too.
    const char* shown = webkit_web_view_get_uri(self->view_.get());
    const bool elsewhere = event == WEBKIT_LOAD_COMMITTED && shown != nullptr && url != shown;
    FailedLoad what =
        self->classifier_.main_load_failed(url, event == WEBKIT_LOAD_STARTED, cancelled);
    if (elsewhere && !cancelled) what = FailedLoad::Judge;
    switch (what) {
      case FailedLoad::Default:
        return;
      case FailedLoad::Judge:
        // Never judged (let through to be judged at a response that did not
        // come, or redirected where WebKit asks nothing): judged here, last.
        if (self->ask_host(url)) return;
        if (elsewhere) self->restore_previous();
        break;
      case FailedLoad::Quiet:
        break;
    }
    // WebKit's error page would replace the application's page with an
    // address the host did not allow.
    self->quiet_finish_ = true;
    handled = TRUE;
  });
  return handled;
}

// With no back item the current page stays. The back item is marked as expected, so going back is
// put to the host like any navigation the window starts.
void NativeWindow::restore_previous() {
  WebKitWebView* view = view_.get();
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  if (back == nullptr) return;
  classifier_.expect_main_load(webkit_back_forward_list_item_get_uri(back));
  webkit_web_view_go_to_back_forward_list_item(view, back);
}

// Terminations requested through the API are ignored. Revival reloads at most once per
// kRevivePause: a process that ends at 0 s is revived, one that ends again at 4 s stays ended, and
// one that ends at 15 s is revived. has_document_ goes false so the reload's decisions skip the
// hint round trip.
void NativeWindow::on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("web process ended", [&] {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A load can bring WebKit's web process down (a redirect to file: does)
    // and leave the window blank: the page it showed loads again, unless it
    // did a moment ago (a page that ends it every time stays ended).
    const FrameClassifier::Clock::time_point now = FrameClassifier::Clock::now();
    if (self->revived_at_ && now - *self->revived_at_ < kRevivePause) return;
    self->revived_at_ = now;
    self->has_document_ = false;
    self->classifier_.main_load_settled();
    self->reload();
  });
}

void NativeWindow::on_title(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("title", [&] {
    const char* title = webkit_web_view_get_title(self->view_.get());
    // A new document starts without a title; only real titles are reported,
    // each once.
    if (title == nullptr || *title == '\0' || (self->last_title_ && *self->last_title_ == title))
      return;
    self->last_title_ = title;
    if (RuntimeHost* host = self->runtime_.host()) host->title_changed(self->id(), title);
  });
}

// Returning TRUE claims the message for this handler; receive_relayed_command gets the reply
// object.
gboolean NativeWindow::on_relayed_call(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("command relay", [&] { receive_relayed_command(self->runtime_, *self, value, reply); });
  return TRUE;
}

// Messages that are not strings are dropped; each hint is stamped with the time it arrived.
void NativeWindow::on_frame_hint(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                 gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  guarded("frame hint", [&] {
    JSCValue* value = compat::script_message_value(message);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    self->classifier_.add_hint_message(text.str(), FrameClassifier::Clock::now());
  });
}

}  // namespace qel::fw::gtk
