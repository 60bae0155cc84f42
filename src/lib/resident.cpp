/*
 * Builds the navigation menu and the tray icon, and routes their events, window close requests and
 * second launches to the main window. A close is turned into hide or minimize unless
 * quit_requested is set. The tray's quit item sets that flag before exiting, so the close caused
 * by the exit is let through.
 */
#include "qel/shell/resident.h"

#include <array>
#include <optional>

#include "qel/config/icons.h"
#include "qel/fw/tray.h"
#include "qel/fw/window.h"

namespace qel {

namespace {

// Describes one menu item: its event id, its visible text, and an optional keyboard accelerator.
struct MenuItemSpec {
  std::string_view id;
  std::string_view text;
  std::optional<std::string_view> accelerator;
};

constexpr std::string_view kNavigationMenuText = "이동";
constexpr std::array<MenuItemSpec, 3> kNavigationItems = {{
    {"reload", "새로고침", "CmdOrCtrl+R"},
    {"back", "뒤로", "Alt+Left"},
    {"forward", "앞으로", "Alt+Right"},
}};

constexpr std::string_view kResidentOpen = "resident-open";
constexpr std::string_view kResidentQuit = "resident-quit";
constexpr std::array<MenuItemSpec, 2> kTrayItems = {{
    {kResidentOpen, "QEL 열기", std::nullopt},
    {kResidentQuit, "완전히 종료", std::nullopt},
}};

constexpr std::string_view kTrayId = "qel";
constexpr std::string_view kTrayTooltip = "QEL";
constexpr std::string_view kHistoryBack = "history.back()";
constexpr std::string_view kHistoryForward = "history.forward()";

// Creates one enabled item per spec, in array order. The first failure returns that error, and the
// items already built are discarded.
template <std::size_t N>
Result<std::vector<fw::MenuEntry>> make_items(const fw::AppHandle& app,
                                              const std::array<MenuItemSpec, N>& specs) {
  std::vector<fw::MenuEntry> items;
  for (const MenuItemSpec& spec : specs) {
    Result<fw::MenuItem> item = fw::new_menu_item(app, std::string(spec.id), std::string(spec.text),
                                                  true, spec.accelerator);
    if (!item) return fail(item.error());
    items.push_back(fw::MenuEntry{std::move(item).value()});
  }
  return items;
}

std::optional<fw::Window> main_window(const fw::AppHandle& app) {
  return fw::get_window_by_label(app, kMainWindowLabel);
}

}  // namespace

// A function-local static atomic, so the tray handler and the run-event handler see one flag
// whichever thread they run on.
std::atomic<bool>& quit_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

Status install_navigation_menu(const fw::AppHandle& app) {
  // The default menu is extended rather than replaced, so the platform's standard entries stay.
  QEL_TRY_ASSIGN(fw::Menu menu, fw::build_default_menu(app));
  QEL_TRY_ASSIGN(std::vector<fw::MenuEntry> items, make_items(app, kNavigationItems));
  QEL_TRY_ASSIGN(fw::Submenu submenu,
                 fw::new_submenu(app, std::string(kNavigationMenuText), true, std::move(items)));
  QEL_TRY(fw::append_to_menu(menu, fw::MenuEntry{std::move(submenu)}));
  QEL_TRY(fw::install_app_menu(app, std::move(menu)));
  // The listener is added only after the menu is installed; a failing step returns its error
  // first, and no listener is added.
  fw::add_menu_listener(app, on_window_menu_event);
  return ok();
}

Status build_tray(const fw::AppHandle& app, const SharedSmokeLog& smoke) {
  QEL_TRY_ASSIGN(std::vector<fw::MenuEntry> items, make_items(app, kTrayItems));
  QEL_TRY_ASSIGN(fw::Menu menu, fw::new_menu(app, std::move(items)));
  QEL_TRY_ASSIGN(fw::RgbaImage image, fw::decode_png_image(config::tray_icon_png()));
  fw::TrayIconBuilder builder{std::string(kTrayId)};
  // Left click does not open the menu, because on_tray_icon_event uses the left button to show the
  // window; the menu stays on the other button.
  builder.icon(std::move(image))
      .tooltip(std::string(kTrayTooltip))
      .menu(std::move(menu))
      .show_menu_on_left_click(false)
      .on_menu_event(on_tray_menu_event)
      .on_tray_icon_event(on_tray_icon_event);
  QEL_TRY_ASSIGN(fw::TrayIcon tray, builder.build(app));
  // The built tray icon is handed to the app's managed state instead of going out of scope here.
  fw::store_managed_state(app, std::move(tray));
  // Logged only after every earlier step has succeeded, so the event marks a working tray.
  smoke_log(smoke, smoke_event::kTrayReady);
  return ok();
}

// Unminimizes, then shows, then focuses, so a hidden window and a minimized window both come to
// the front; each step's failure is ignored.
void show_main_window(const fw::AppHandle& app) {
  std::optional<fw::Window> window = main_window(app);
  if (!window) return;
  (void)fw::unminimize_window(*window);
  (void)fw::show_window(*window);
  (void)fw::set_window_focus(*window);
}

void on_window_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event) {
  std::optional<fw::Window> window = main_window(app);
  if (!window) return;
  // Back and forward run through the page's history script, while reload uses the web view
  // directly; other ids are ignored.
  if (event.id == "back") {
    (void)fw::evaluate_script(window->web_view(), kHistoryBack);
  } else if (event.id == "forward") {
    (void)fw::evaluate_script(window->web_view(), kHistoryForward);
  } else if (event.id == "reload") {
    (void)fw::reload_web_view(window->web_view());
  }
}

void on_tray_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event) {
  if (event.id == kResidentOpen) {
    show_main_window(app);
  } else if (event.id == kResidentQuit) {
    // Set before the exit, so the close requests it causes are not vetoed by on_run_event.
    quit_requested().exchange(true);
    (void)fw::save_window_states(app, kWindowStateFlags);
    fw::exit_application(app, 0);
  }
}

void on_tray_icon_event(const fw::TrayIcon& tray, const fw::TrayIconEvent& event) {
  // The left button's release; the press and the double-click event add nothing.
  if (event.kind == fw::TrayIconEventKind::Click && event.button == fw::MouseButton::Left &&
      event.state == fw::MouseButtonState::Up)
    show_main_window(tray.app());
}

void on_run_event(const ShellHandles& handles, const fw::AppHandle& app, fw::RunEvent& event) {
  if (event.kind != fw::RunEventKind::WindowCloseRequested ||
      event.window_label != kMainWindowLabel)
    return;
  if (quit_requested().load()) return;
  // The close is vetoed before the window lookup, so it is cancelled even when the main window
  // cannot be found.
  fw::veto_close_request(event);
  std::optional<fw::Window> window = main_window(app);
  if (!window) return;
  (void)fw::save_window_states(app, kWindowStateFlags);
  // Hidden with no tray host to bring it back from, the window could not be
  // reached any more: it goes to the task bar instead.
  if (fw::tray_host_available(app))
    (void)fw::hide_window(*window);
  else
    (void)fw::minimize_window(*window);
  // Logged under one event whether the window was hidden or minimized.
  smoke_log(handles.smoke, smoke_event::kCloseHidden);
}

void on_second_instance(const ShellHandles& handles, const fw::AppHandle& app,
                        const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  smoke_log(handles.smoke, smoke_event::kSecondInstance);
  show_main_window(app);
}

}  // namespace qel
