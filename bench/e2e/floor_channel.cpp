// The floor's end of velmarot's own transport: the runtime's web process
// module, handed one end of a socket pair as velmarot hands it, and the
// framing (channel_frames.h), answered at once, with no window or command
// looked at.
#include "floor_channel.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "channel_frames.h"

namespace {

namespace channel = qel::fw::gtk::channel;

struct Peer {
  int fd = -1;
  channel::FrameReader reader;
  std::string out;
  guint write_watch = 0;
};

void close_peer(Peer* peer) {
  if (peer->write_watch != 0) g_source_remove(peer->write_watch);
  close(peer->fd);
  delete peer;
}

gboolean on_writable(gint, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  peer->write_watch = 0;
  if (channel::send_pending(peer->fd, peer->out) == channel::Io::WouldBlock)
    peer->write_watch = g_unix_fd_add(peer->fd, G_IO_OUT, &on_writable, peer);
  return G_SOURCE_REMOVE;
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  if (channel::read_available(peer->fd, peer->reader) == channel::Io::Closed) {
    close_peer(peer);
    return G_SOURCE_REMOVE;
  }
  static constexpr std::string_view kAnswer = "1null";
  while (std::optional<channel::Frame> frame = peer->reader.next())
    if (frame->id != 0) channel::append_frame(peer->out, frame->id, channel::kAnswered, kAnswer);
  if (peer->write_watch == 0 &&
      channel::send_pending(peer->fd, peer->out) == channel::Io::WouldBlock)
    peer->write_watch = g_unix_fd_add(peer->fd, G_IO_OUT, &on_writable, peer);
  return G_SOURCE_CONTINUE;
}

// Answers a web process's request with one end of a new socket pair.
gboolean on_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
  const std::string_view name = channel::kChannelRequest;
  if (webkit_user_message_get_name(message) != name) return FALSE;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return FALSE;
  auto* peer = new Peer();
  peer->fd = ends[0];
  g_unix_fd_add(ends[0], G_IO_IN, &on_readable, peer);
  GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(std::string(name).c_str(), nullptr, list));
  g_object_unref(list);
  return TRUE;
}

}  // namespace

extern "C" void floor_channel_open(WebKitWebContext* context, const char* module_folder) {
  g_signal_connect(context, "user-message-received", G_CALLBACK(&on_message), nullptr);
  webkit_web_context_set_web_extensions_directory(context, module_folder);
}
