// One window: a GtkWindow with the menu bar and a WebKitWebView, its page
// scripts and the web view's hooks into the host.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "frame_classifier.h"
#include "menu_bar.h"
#include "qel/fw/gobject.h"
#include "qel/fw/runtime.h"

namespace qel::fw::gtk {

class GtkRuntime;
class WebContext;

class NativeWindow : public std::enable_shared_from_this<NativeWindow> {
 public:
  NativeWindow(GtkRuntime& runtime, WindowSpec spec);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  // Builds the widgets and starts loading the start URL.
  Status open(WebContext& context, const std::optional<Menu>& menu, GtkWindow* parent);
  // Takes the widgets down; no hook fires afterwards.
  void close();

  NativeId id() const { return spec_.id; }
  const std::string& label() const { return spec_.config.label; }
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* web_view() const { return view_.get(); }

  void set_menu(const Menu& menu);
  void run_predefined(PredefinedMenuItem item);

  void show();
  void hide();
  void unminimize();
  void minimize();
  void focus();
  bool visible() const;
  void set_attention(bool on);
  WindowGeometry geometry() const;
  void set_geometry(const WindowGeometry& geometry, WindowStateFlags flags);
  void center();
  void navigate(std::string_view url);
  void reload();
  void evaluate(std::string_view script);
  std::string url() const;

 private:
  struct HeldDecision;

  void build_window(GtkWindow* parent);
  void build_web_view(WebContext& context);
  void apply_geometry_config();
  void apply_icons();
  void show_about();

  bool decide_navigation(WebKitPolicyDecision* decision);
  bool decide_response(WebKitPolicyDecision* decision);
  void settle(WebKitPolicyDecision* decision, Verdict verdict, const std::string& url,
              bool is_redirect);
  bool ask_host(const std::string& url);
  void new_window(WebKitNavigationAction* action);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  // Notes where the window is, while it is on the screen.
  void note_place();
  // What GTK says of the window's size and position now.
  void read_size_and_position(WindowGeometry& geometry) const;
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer self);
  // Back to the page a load WebKit committed and then failed replaced.
  void restore_previous();
  static void on_title(GObject*, GParamSpec*, gpointer self);
  static void on_frame_hint(WebKitUserContentManager*, WebKitJavascriptResult* message,
                            gpointer self);
  static gboolean on_relayed_call(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self);
  static void on_hints_flushed(GObject* view, GAsyncResult* result, gpointer held);

  GtkRuntime& runtime_;
  WindowSpec spec_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<GtkWidget> box_;
  GObjectPtr<GtkWidget> menu_bar_;
  GObjectPtr<GtkAccelGroup> accel_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GCancellable> cancellable_;
  std::shared_ptr<const MenuActions> menu_actions_;
  std::vector<SignalConnection> signals_;

  FrameClassifier classifier_;
  bool has_document_ = false;
  bool quiet_finish_ = false;  // the next LOAD_FINISHED ends a refused load
  // When the page was last loaded again after its web process ended.
  std::optional<FrameClassifier::Clock::time_point> revived_at_;
  bool iconified_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
  // The place the window last had while shown, or was given while hidden:
  // what a hidden window reports, since GTK places an unmapped one anew.
  std::optional<WindowGeometry> place_;
  std::optional<std::string> last_title_;
};

}  // namespace qel::fw::gtk
