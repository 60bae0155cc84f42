// Resident mode: the navigation menu, the tray icon, close-to-hidden, the
// real quit and the hand-over from a second launch.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/menu.h"
#include "qel/fw/plugins.h"
#include "qel/fw/tray.h"
#include "qel/shell/main_window.h"
#include "qel/shell/smoke_log.h"

namespace qel {

// Size, position and maximized state.
inline constexpr fw::WindowStateFlags kWindowStateFlags =
    fw::kWindowStateSize | fw::kWindowStatePosition | fw::kWindowStateMaximized;

// Set once, by the tray's quit item; from then on a close of the main window
// goes through.
std::atomic<bool>& quit_requested();

Status install_navigation_menu(const fw::AppHandle& app);
Status build_tray(const fw::AppHandle& app, const SharedSmokeLog& smoke);

// Unminimizes, shows and focuses the main window when it exists.
void show_main_window(const fw::AppHandle& app);

void on_window_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event);
void on_tray_menu_event(const fw::AppHandle& app, const fw::MenuEvent& event);
void on_tray_icon_event(const fw::TrayIcon& tray, const fw::TrayIconEvent& event);
void on_run_event(const ShellHandles& handles, const fw::AppHandle& app, fw::RunEvent& event);
void on_second_instance(const ShellHandles& handles, const fw::AppHandle& app,
                        const std::vector<std::string>& args, const std::string& cwd);

}  // namespace qel
