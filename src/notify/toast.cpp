/*
 * Turns a notify_desktop call into a desktop toast and handles a click on it. notify_desktop takes
 * title, body and href from the payload, checks the href, and cuts title and body to their code
 * point limits. It then hands a ToastContent to show_toast, which renders the toast document and
 * asks the runtime to show it. The page is answered from the completion callback. The click
 * handler shares a ToastActivation with the toast; it checks the href again and checks the
 * window's current page, then brings the main window forward and navigates it.
 */
#include "toast.h"

#include <utility>

#include "plugin_common.h"
#include "qel/base/text.h"
#include "qel/base/utf8.h"
#include "qel/fw/command_args.h"
#include "qel/fw/notification.h"
#include "qel/fw/window.h"
#include "qel/shell/allowed_hosts.h"
#include "qel/web/url.h"

namespace qel {

namespace {

// Tests one byte offset. C0 controls and DEL are caught by their own byte, and C1 controls by the
// C2 lead byte and the byte after it. A C2 at the very end is not refused, and continuation bytes
// never match the first test because they are at least 0x80.
bool is_forbidden_code_point_at(std::string_view text, std::size_t i) {
  auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7f) return true;
  // U+0080..U+009F are C2 80..C2 9F in UTF-8.
  if (byte == 0xc2 && i + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[i + 1]);
    return next >= 0x80 && next <= 0x9f;
  }
  return false;
}

}  // namespace

std::optional<std::string> validate_href(std::string_view href) {
  // Empty text and text over 512 bytes are refused first. The limit counts bytes, so multi-byte
  // text fits fewer characters.
  if (href.empty() || href.size() > kHrefMaxBytes) return std::nullopt;
  if (href.front() != '/') return std::nullopt;
  // "//host" would leave the origin once resolved.
  if (href.size() >= 2 && href[1] == '/') return std::nullopt;
  if (href.find('\\') != std::string_view::npos) return std::nullopt;
  if (href.find("://") != std::string_view::npos) return std::nullopt;
  // Runs over every byte, so a C1 control anywhere is found at its lead byte.
  for (std::size_t i = 0; i < href.size(); ++i) {
    if (is_forbidden_code_point_at(href, i)) return std::nullopt;
  }
  // Returns the input unchanged; the check never rewrites it.
  return std::string(href);
}

// Counts lead bytes only. For "héllo" with max_chars 2, h counts 1, é counts 2, and at l the count
// already equals 2, so the cut falls at byte 3 and gives "hé". The cut always lands before a lead
// byte, so no code point is split, and text of max_chars or fewer code points comes back whole.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (chars == max_chars) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

std::string render_toast_xml(const ToastContent& content, std::string_view binding_template) {
  auto indent = [](std::size_t blanks) { return std::string(blanks, ' '); };
  // Title and body are escaped, quotes included, while the binding template is inserted as given.
  std::string xml = "<toast  >\n";
  xml += indent(16) + "<visual>\n";
  xml += indent(20) + "<binding template=\"" + std::string(binding_template) + "\">\n";
  xml += indent(24) + "\n";
  xml += indent(24) + "<text id=\"1\">" + escape_xml_text(content.title, XmlQuotes::Escaped) +
         "</text>" + "<text id=\"2\">" + escape_xml_text(content.body, XmlQuotes::Escaped) +
         "</text>\n";
  xml += indent(24) + "\n";
  xml += indent(20) + "</binding>\n";
  xml += indent(16) + "</visual>\n";
  xml += indent(16) + "\n";
  xml += indent(16) + "\n";
  xml += indent(12) + "</toast>";
  return xml;
}

std::string notification_error_text(std::string_view os_name, std::string_view error) {
  // Chooses the prefix from the runtime's OS name alone; the error text follows unchanged.
  std::string text(os_name == "windows" ? kWindowsApiErrorPrefix : kNotificationErrorPrefix);
  text.append(error);
  return text;
}

void show_toast(const fw::AppHandle& app, const ToastContent& content,
                std::function<void(Status)> done) {
  fw::Notification notification;
  notification.sender_id = content.sender_id;
  notification.document = render_toast_xml(content, kToastBindingTemplate);
  // The toast keeps its own reference for as long as the desktop keeps it. The
  // launch arguments are not read: the toast carries none.
  notification.on_activated = [activation = content.activation](std::string_view /*arguments*/) {
    // Dereferenced without a check; notify_desktop always fills activation before calling
    // show_toast.
    on_toast_activated(*activation);
  };
  fw::show_notification(app, std::move(notification), std::move(done));
}

void on_toast_activated(const ToastActivation& activation) {
  // Every check comes before the window is touched, so a refused click leaves
  // it exactly as it was.
  std::optional<std::string> href = validate_href(activation.href);
  if (!href) return;
  std::optional<fw::Window> window = fw::get_window_by_label(activation.app, kMainWindowLabel);
  if (!window) return;
  Result<web::Url> current = fw::read_web_view_url(window->web_view());
  if (!current) return;
  // The page itself must be https on an allowed host; otherwise the click does nothing, whatever
  // the href.
  if (current->scheme() != "https" || !is_allowed_host(current->hostname())) return;
  // Resolved against the current page and then required to keep its origin, so a click can change
  // only path, query or fragment.
  std::optional<web::Url> target = web::Url::parse(*href, &*current);
  if (!target || target->origin() != current->origin()) return;

  ignore(fw::unminimize_window(*window));
  ignore(fw::show_window(*window));
  ignore(fw::set_window_focus(*window));
  ignore(fw::navigate_web_view(window->web_view(), *target));
}

void notify_desktop(const fw::AppHandle& app, const fw::IpcPayload& payload,
                    const fw::InvokeResolver& resolver) {
  fw::CommandArgs args("notify_desktop", payload);
  // Arguments are taken in the order title, body, href, and the first one that fails is the one
  // reported.
  Result<std::string> title = args.take_string("title");
  if (!title) return resolver.reject(title.error());
  Result<std::string> body = args.take_string("body");
  if (!body) return resolver.reject(body.error());
  Result<std::string> href_arg = args.take_string("href");
  if (!href_arg) return resolver.reject(href_arg.error());

  std::optional<std::string> href = validate_href(*href_arg);
  // A bad href is refused before anything is shown, with the plain text "invalid href".
  if (!href) return resolver.reject(std::string(kInvalidHref));

  ToastContent content;
  // The toast is sent under the application's identifier from its configuration.
  content.sender_id = app.config().identity.identifier;
  content.title = first_chars(*title, kToastTitleMaxChars);
  content.body = first_chars(*body, kToastBodyMaxChars);
  content.activation =
      std::make_shared<const ToastActivation>(ToastActivation{app, std::move(*href)});

  // The resolver and the OS name are copied into the callback, because the answer comes after this
  // call has returned.
  show_toast(app, content, [resolver, os_name = app.platform().os_name](const Status& shown) {
    if (!shown) return resolver.reject(notification_error_text(os_name, shown.error()));
    resolver.resolve(nullptr);
  });
}

}  // namespace qel
