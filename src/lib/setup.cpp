#include "qel/shell/setup.h"

#include <atomic>
#include <memory>
#include <string>
#include <variant>

#include "qel/fw/os.h"
#include "qel/fw/plugins.h"
#include "qel/fw/tray.h"
#include "qel/fw/window.h"
#include "qel/shell/background.h"
#include "qel/shell/boot_target.h"
#include "qel/shell/external_open.h"
#include "qel/shell/navigation.h"
#include "qel/shell/page_handlers.h"
#include "qel/shell/page_scripts.h"
#include "qel/shell/resident.h"

namespace qel {

namespace {

constexpr std::string_view kBootPagePath = "index.html";

bool started_hidden() {
  for (const std::string& arg : fw::command_line_args())
    if (arg == kHiddenArg) return true;
  return false;
}

}  // namespace

Status setup(const ShellHandles& handles, const fw::AppHandle& app) {
  const fw::PlatformValues& platform = app.platform();

  // The main window's description, and its start URL as configured.
  const std::vector<fw::WindowConfig>& windows = app.config().app.windows;
  if (windows.empty()) fw::fatal_error("index out of range: no window description");
  fw::WindowConfig config = fw::copy_window_config(windows.front());
  const auto* external = std::get_if<fw::ExternalUrl>(&config.url);
  if (external == nullptr) fw::fatal_error("main window must have an external default URL");
  const web::Url configured = external->url;

  // Nothing is created before the target is known to be ours.
  Expected<web::Url, BootUrlError> target = resolve_boot_target(configured);
  if (!target) {
    fw::print_to_stderr(std::string(kBootUrlRejected) + std::string(to_text(target.error())) +
                        "\n");
    fw::exit_process(2);
  }

  NavPolicy policy;
  policy.hosts.assign(kAllowedHosts.begin(), kAllowedHosts.end());
  policy.asset_scheme = platform.asset_scheme;
  policy.asset_host = platform.asset_host;

  config.url = fw::AppPath{std::string(kBootPagePath)};

  // Both hooks share one record, so a URL that reaches both goes out once.
  LastExternalOpen last_open = make_shared_cell<std::optional<ExternalOpenRecord>>();
  ExternalOpener nav_opener{app, last_open, handles};
  ExternalOpener new_window_opener{app, last_open, handles};

  // CurrentUrl starts at the custom-scheme form of the boot page.
  std::optional<web::Url> boot_url = web::Url::parse(platform.custom_scheme_url(kBootPagePath));
  if (!boot_url) fw::fatal_error("boot URL");
  CurrentUrl current_url = make_shared_cell<web::Url>(std::move(*boot_url));
  SmokeNavFired smoke_nav_fired = std::make_shared<std::atomic<bool>>(false);
  const web::Origin target_origin = target->origin();

  QEL_TRY_ASSIGN(fw::WindowBuilder builder, fw::new_window_builder_from_config(app, config));

  // The boot page must learn its target before its own script runs.
  builder.add_main_frame_script(
      boot_target_script(*target, platform.asset_scheme, platform.asset_host));
  builder.add_main_frame_script(app_info_script(
      kAllowedHosts, policy.origin, app.product().version.to_string(), platform.os_name));

  PageLoadHook page_load{target_origin, current_url, handles, smoke_nav_fired};
  builder.on_page_load(
      [page_load](const fw::WebView& web_view, const web::Url& url, fw::PageLoadEvent event) {
        on_page_load(page_load, web_view, url, event);
      });
  TitleHook title{current_url, handles};
  builder.on_title_changed([title](const fw::WebView& web_view, const std::string& text) {
    on_title_changed(title, web_view, text);
  });
  NavigationHook navigation{nav_opener, policy, handles, current_url};
  builder.on_navigation(
      [navigation](const web::Url& url) { return on_navigation(navigation, url); });
  NewWindowHook new_window{app, new_window_opener, policy, handles};
  builder.on_new_window([new_window](const web::Url& url, const fw::NewWindowFeatures& features) {
    return on_new_window(new_window, url, features);
  });
  builder.on_download([app](const fw::WebView& web_view, fw::DownloadEvent& event) {
    return on_download(app, web_view, event);
  });

  // The window lives on in the framework once built.
  {
    QEL_TRY_ASSIGN(fw::Window window, builder.build_window());
    (void)fw::restore_window_state(window, kWindowStateFlags);
    if (started_hidden()) {
      (void)fw::hide_window(window);
      // With no tray host to show it again the window could not be reached:
      // it starts on the task bar instead, as a close then leaves it.
      if (!fw::tray_host_available(app)) {
        (void)fw::minimize_window(window);
        (void)fw::show_window(window);
      }
    }
  }

  QEL_TRY(install_navigation_menu(app));
  QEL_TRY(build_tray(app, handles.smoke));
  start_native_wake(app);
  start_smoke_timers(app, handles);
  return ok();
}

}  // namespace qel
