#include "qel/fw/command_request.h"

#include <algorithm>
#include <cctype>

#include "qel/web/url.h"

namespace qel::fw {

namespace {

CommandReply plain(int status, std::string reason, std::string_view message) {
  return CommandReply{status, std::move(reason), Json(std::string(message)).dump()};
}

bool is_json(std::string_view content_type) {
  std::string type(content_type.substr(0, content_type.find(';')));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
  return type.empty() || type == "application/json" || type == "text/plain";
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The command's name from the request path: nothing when an escape is malformed
// or stands for NUL, which no command name holds.
std::string command_name(std::string_view encoded) {
  for (std::size_t i = 0; i < encoded.size(); ++i)
    if (encoded[i] == '%' &&
        (i + 2 >= encoded.size() || !is_hex(encoded[i + 1]) || !is_hex(encoded[i + 2])))
      return {};
  std::string name = web::percent_decode(encoded);
  if (name.find('\0') != std::string::npos) return {};
  return name;
}

}  // namespace

Expected<IpcMessage, CommandReply> to_ipc_message(CommandRequest request,
                                                  std::string_view window_label) {
  // Only the bridge script's POST is a call; a GET (a frame or a link aimed at
  // the command host) must not run anything.
  if (request.method != "POST") return unexpected(plain(405, "Method Not Allowed", "POST only"));
  std::string_view path = request.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string command = command_name(path);
  if (command.empty()) return unexpected(plain(404, "Not Found", "no command"));

  IpcMessage message;
  message.command = std::move(command);
  message.invoke_key = request.invoke_key;
  message.sender = request.origin;
  message.window_label = std::string(window_label);
  message.webview_label = std::string(window_label);
  if (!is_json(request.content_type)) {
    message.payload = std::move(request.body);
  } else if (request.body.empty()) {
    message.payload = Json::object();
  } else {
    // Read by the bridge once it lets the call through; a body that is not
    // JSON fails the command on its arguments with the reader's reason.
    message.unread =
        UnreadJson{std::string(request.body.begin(), request.body.end()), 0, request.body.size()};
  }
  return message;
}

CommandReply to_command_reply(const InvokeResponse& response) {
  const std::string body = response.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (response.ok) return CommandReply{200, "OK", body};
  return CommandReply{400, "Bad Request", body};
}

std::string allow_origin_for(std::string_view origin) {
  return origin.empty() ? std::string("null") : std::string(origin);
}

}  // namespace qel::fw
