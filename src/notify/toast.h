// Desktop notifications of the qel-app plugin: the href check, the toast
// document, showing it, and what a click on it does.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/invoke.h"
#include "qel/fw/json.h"

namespace qel {

inline constexpr std::size_t kHrefMaxBytes = 512;
inline constexpr std::size_t kToastTitleMaxChars = 120;
inline constexpr std::size_t kToastBodyMaxChars = 200;
// The binding template of every system this runs on; only systems older than
// any we support took "ToastText04".
inline constexpr std::string_view kToastBindingTemplate = "ToastGeneric";

inline constexpr std::string_view kInvalidHref = "invalid href";
// The page sees the first where the runtime reports the "windows" platform;
// elsewhere the neutral one, since the failure is not a Windows API's.
inline constexpr std::string_view kWindowsApiErrorPrefix = "Windows API error: ";
inline constexpr std::string_view kNotificationErrorPrefix = "notification error: ";

// What a click needs: shared between the command and the runtime's handler,
// freed with the last holder.
struct ToastActivation {
  fw::AppHandle app;
  std::string href;  // as validate_href returned it
};

struct ToastContent {
  std::string sender_id;
  std::string title;  // already cut, not yet escaped
  std::string body;
  std::shared_ptr<const ToastActivation> activation;
};

// An in-application path: 1 to 512 bytes, one leading "/", no "//" start, no
// backslash, no "://", no C0 or C1 control and no DEL. The text unchanged.
std::optional<std::string> validate_href(std::string_view href);

// The first `max_chars` code points of UTF-8 `text`.
std::string first_chars(std::string_view text, std::size_t max_chars);

std::string render_toast_xml(const ToastContent& content, std::string_view binding_template);

// `done` gets the runtime's error text on failure, on the main thread once
// the desktop has answered.
void show_toast(const fw::AppHandle& app, const ToastContent& content,
                std::function<void(Status)> done);

// The failure text the page gets when the runtime could not show a toast.
std::string notification_error_text(std::string_view os_name, std::string_view error);

// A click on the toast: brings the main window forward and opens the href on
// the current page's origin, only while it shows an https page of an allowed
// host. Called on a thread that is not the main thread.
void on_toast_activated(const ToastActivation& activation);

// The notify_desktop command: null, "invalid href", an argument failure or the
// notification error. Answered once the desktop has answered.
void notify_desktop(const fw::AppHandle& app, const fw::IpcPayload& payload,
                    const fw::InvokeResolver& resolver);

}  // namespace qel
