// One web-view profile: a WebKitWebContext with its website data manager, the
// local asset host and the command host on their schemes, the command channel
// to its web processes, the web process sandbox, and the downloads of its web
// views.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qel/base/expected.h"
#include "qel/fw/gobject.h"

namespace qel::fw::gtk {

class CommandChannel;
class GtkRuntime;

struct Profile {
  bool ephemeral = false;
  std::filesystem::path data_dir;   // persistent profiles only
  std::filesystem::path cache_dir;  // persistent profiles only
  std::optional<std::string> proxy;
  std::filesystem::path download_dir;  // where proposals point

  // Windows with equal keys share a context.
  std::string key() const;
};

class WebContext {
 public:
  WebContext(GtkRuntime& runtime, Profile profile);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_.get(); }

 private:
  struct Download;
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_command_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer self);
  static void on_download_finished(WebKitDownload* download, gpointer self);

  void serve_asset(WebKitURISchemeRequest* request);
  void finish_download(WebKitDownload* download);

  GtkRuntime& runtime_;
  Profile profile_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<CommandChannel> channel_;
  SignalConnection download_started_;
  std::map<WebKitDownload*, std::unique_ptr<Download>> downloads_;
};

}  // namespace qel::fw::gtk
