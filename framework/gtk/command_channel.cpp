/*
 * Runs the runtime's end of the command channel for one WebKit context. `open` points the context
 * at the module folder and listens for the channel request; each request gets one end of a fresh
 * non-blocking socket pair, while a Peer keeps the other end with a frame reader, an outgoing
 * buffer and GLib watch ids. Incoming frames are matched to a window by their word and their
 * payload goes to receive_relayed_call, whose answer, now or later, is framed into `out` and
 * flushed, with a write watch added when the socket is full. `peers_` owns each Peer; callbacks
 * hold a shared_ptr while they work and answers hold only a weak one, so close_peer can drop a
 * peer mid-call and later answers find it gone or closed.
 */
#include "command_channel.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "channel_frames.h"
#include "command_host.h"
#include "native_window.h"
#include "qel/base/unique_fd.h"
#include "qel/fw/gobject.h"
#include "runtime.h"

namespace qel::fw::gtk {

namespace {

// More web processes than one context ever runs at once; past it a process
// gets no channel and its relay posts to the message handler.
constexpr std::size_t kMaxPeers = 32;

// The module's folder: beside the program in a build tree, else where the
// install put it, relative to the program.
std::optional<std::filesystem::path> module_folder() {
  // Null when the link cannot be read, so `open` returns null and no module is loaded.
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (program.get() == nullptr) return std::nullopt;
  const std::filesystem::path bin = std::filesystem::path(program.get()).parent_path();
  // The build-tree folder is tried first, so a build run uses its own module even when one is
  // installed.
  for (const std::filesystem::path& folder :
       {bin / "web-extensions", bin / QEL_WEB_EXTENSION_DIR_FROM_BIN}) {
    // The error_code overload turns a missing or unreadable folder into false instead of an
    // exception.
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / QEL_WEB_EXTENSION_FILE, error))
      return folder.lexically_normal();
  }
  return std::nullopt;
}

}  // namespace

struct CommandChannel::Peer {
  CommandChannel* channel = nullptr;
  UniqueFd fd;
  channel::FrameReader reader;
  std::string out;
  // Zero means no watch is added; close_peer and flush rely on this.
  guint read_watch = 0;
  guint write_watch = 0;
  bool closed = false;
};

std::unique_ptr<CommandChannel> CommandChannel::open(GtkRuntime& runtime,
                                                     WebKitWebContext* context) {
  const std::optional<std::filesystem::path> modules = module_folder();
  if (!modules) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<CommandChannel> channel(new CommandChannel(runtime, context));
  channel->message_handler_ =
      g_signal_connect(context, "user-message-received", G_CALLBACK(&on_message), channel.get());
  webkit_web_context_set_web_extensions_directory(context, modules->c_str());
  return channel;
}

CommandChannel::CommandChannel(GtkRuntime& runtime, WebKitWebContext* context)
    : runtime_(runtime), context_(context) {}

CommandChannel::~CommandChannel() {
  if (message_handler_ != 0) g_signal_handler_disconnect(context_, message_handler_);
  while (!peers_.empty()) close_peer(*peers_.begin()->first);
}

gboolean CommandChannel::on_message(WebKitWebContext*, WebKitUserMessage* message, gpointer self) {
  // FALSE leaves any other message for other handlers of the signal.
  if (webkit_user_message_get_name(message) != channel::kChannelRequest) return FALSE;
  guarded("command channel", [&] { static_cast<CommandChannel*>(self)->answer_request(message); });
  return TRUE;
}

// Answers with one end of a new socket pair, or with none (no descriptor left,
// too many peers): that web process's relay then uses its handler.
void CommandChannel::answer_request(WebKitUserMessage* message) {
  const std::string name(channel::kChannelRequest);
  int ends[2] = {-1, -1};
  // With 32 peers open, the 33rd request gets a reply with no descriptor list, and so does any
  // request whose socketpair fails.
  if (peers_.size() >= kMaxPeers ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(name.c_str(), nullptr));
    return;
  }
  auto peer = std::make_shared<Peer>();
  peer->channel = this;
  peer->fd = UniqueFd(ends[0]);
  // The watch gets a raw pointer; each callback checks it against `peers_` through held() before
  // using it.
  peer->read_watch = g_unix_fd_add(ends[0], G_IO_IN, &on_readable, peer.get());
  peers_[peer.get()] = std::move(peer);
  // The list owns the other end from here and closes it once it is sent.
  GObjectPtr<GUnixFDList> list =
      GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&ends[1], 1));
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(name.c_str(), nullptr, list.get()));
}

gboolean CommandChannel::on_readable(gint, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  CommandChannel* self = peer->channel;
  // Held here: answering may close the peer.
  const std::shared_ptr<Peer> hold = self->held(peer);
  // The peer was already closed and erased, so this watch must not fire again.
  if (!hold) return G_SOURCE_REMOVE;
  bool open = true;
  guarded("command channel", [&] { open = self->read_from(*peer); });
  if (open && !peer->closed) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE removes the source, so its id is cleared first so close_peer does
  // not remove it a second time.
  peer->read_watch = 0;
  if (!peer->closed) self->close_peer(*peer);
  return G_SOURCE_REMOVE;
}

bool CommandChannel::read_from(Peer& peer) {
  // Closed: the web process is gone.
  if (channel::read_available(peer.fd.get(), peer.reader) == channel::Io::Closed) return false;
  const std::weak_ptr<Peer> weak = held(&peer);
  while (std::optional<channel::Frame> frame = peer.reader.next()) {
    // Calls always carry an id above zero; zero means the stream is not this protocol, so the peer
    // is closed.
    if (frame->id == 0) return false;
    const std::uint32_t id = frame->id;
    // Only a weak reference, so a call still waiting on the host does not keep a closed peer
    // alive.
    auto answer = [weak, id](const std::string* text) {
      const std::shared_ptr<Peer> to = weak.lock();
      if (!to || to->closed) return;
      channel::append_frame(to->out, id, text != nullptr ? channel::kAnswered : channel::kDropped,
                            text != nullptr ? std::string_view(*text) : std::string_view());
      flush(to);
    };
    const std::shared_ptr<NativeWindow> window = runtime_.window_of_page(frame->word);
    if (!window) {
      // An unknown page id gets a kDropped frame with no payload straight away.
      answer(nullptr);
      continue;
    }
    receive_relayed_call(runtime_, *window, std::move(frame->payload), std::move(answer));
    // An answer given during the call can flush, fail and close the peer.
    if (peer.closed) return false;
  }
  return !peer.reader.failed();
}

void CommandChannel::flush(const std::shared_ptr<Peer>& peer) {
  if (peer->closed) return;
  switch (channel::send_pending(peer->fd.get(), peer->out)) {
    case channel::Io::Done:
      return;
    case channel::Io::WouldBlock:
      // One write watch at a time; later answers only append to `out`.
      if (peer->write_watch == 0)
        peer->write_watch = g_unix_fd_add(peer->fd.get(), G_IO_OUT, &on_writable, peer.get());
      return;
    case channel::Io::Closed:
      peer->channel->close_peer(*peer);
      return;
  }
}

gboolean CommandChannel::on_writable(gint, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  const std::shared_ptr<Peer> hold = peer->channel->held(peer);
  if (!hold) return G_SOURCE_REMOVE;
  // Cleared before flush, because this source is removed on return and flush may add a new watch.
  peer->write_watch = 0;
  flush(hold);
  return G_SOURCE_REMOVE;
}

std::shared_ptr<CommandChannel::Peer> CommandChannel::held(Peer* peer) const {
  const auto found = peers_.find(peer);
  return found != peers_.end() ? found->second : nullptr;
}

void CommandChannel::close_peer(Peer& peer) {
  if (peer.read_watch != 0) g_source_remove(peer.read_watch);
  if (peer.write_watch != 0) g_source_remove(peer.write_watch);
  peer.read_watch = peer.write_watch = 0;
  peer.closed = true;
  peer.fd.reset();
  peer.out.clear();
  // Last step: erasing can free the peer when no caller holds its own shared_ptr.
  peers_.erase(&peer);  // answers still under way find it closed
}

}  // namespace qel::fw::gtk
