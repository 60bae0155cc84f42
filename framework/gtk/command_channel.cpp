#include "command_channel.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>

#include "channel_frames.h"
#include "command_host.h"
#include "native_window.h"
#include "qel/base/text.h"
#include "qel/fw/bridge.h"
#include "qel/fw/gobject.h"
#include "runtime_impl.h"

namespace qel::fw::gtk {

namespace {

constexpr std::string_view kSocketName = "channel";

// The module's folder: beside the program in a build tree, else where the
// install put it, relative to the program.
std::optional<std::filesystem::path> module_folder() {
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (program.get() == nullptr) return std::nullopt;
  const std::filesystem::path bin = std::filesystem::path(program.get()).parent_path();
  for (const std::filesystem::path& folder :
       {bin / "web-extensions", bin / QEL_WEB_EXTENSION_DIR_FROM_BIN}) {
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / QEL_WEB_EXTENSION_FILE, error))
      return folder.lexically_normal();
  }
  return std::nullopt;
}

// A folder only we can enter, short enough for a socket address inside it.
std::optional<std::filesystem::path> private_folder() {
  for (const char* base : {g_get_user_runtime_dir(), g_get_tmp_dir()}) {
    std::string name = (std::filesystem::path(base) / "qel-channel-XXXXXX").string();
    if (name.size() + 1 + kSocketName.size() >= sizeof(sockaddr_un{}.sun_path)) continue;
    if (g_mkdtemp_full(name.data(), 0700) != nullptr) return std::filesystem::path(name);
  }
  return std::nullopt;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

}  // namespace

struct CommandChannel::Peer {
  CommandChannel* channel = nullptr;
  UniqueFd fd;
  channel::FrameReader reader;
  std::string out;
  guint read_watch = 0;
  guint write_watch = 0;
  bool trusted = false;  // it sent the token
  bool closed = false;
};

std::unique_ptr<CommandChannel> CommandChannel::open(GtkRuntime& runtime,
                                                     WebKitWebContext* context) {
  const std::optional<std::filesystem::path> modules = module_folder();
  if (!modules) return nullptr;
  std::optional<std::filesystem::path> folder = private_folder();
  if (!folder) return nullptr;
  std::unique_ptr<CommandChannel> channel(new CommandChannel(runtime, std::move(*folder)));
  if (!channel->listen()) return nullptr;

  webkit_web_context_set_web_extensions_directory(context, modules->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", channel->socket_path_.c_str(), channel->token_.c_str()));
  // Connecting needs write access to the socket.
  webkit_web_context_add_path_to_sandbox(context, channel->folder_.c_str(), FALSE);
  return channel;
}

CommandChannel::CommandChannel(GtkRuntime& runtime, std::filesystem::path folder)
    : runtime_(runtime),
      folder_(std::move(folder)),
      socket_path_(folder_ / kSocketName),
      token_(generate_invoke_key()) {}

CommandChannel::~CommandChannel() {
  if (listen_watch_ != 0) g_source_remove(listen_watch_);
  while (!peers_.empty()) close_peer(*peers_.begin()->first);
  listener_.reset();
  std::error_code error;
  std::filesystem::remove(socket_path_, error);
  std::filesystem::remove(folder_, error);
}

bool CommandChannel::listen() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.string();
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  listener_ = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_ ||
      bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0)
    return false;
  listen_watch_ = g_unix_fd_add(listener_.get(), G_IO_IN, &on_connection, this);
  return true;
}

gboolean CommandChannel::on_connection(gint, GIOCondition, gpointer self) {
  guarded("command channel", [&] { static_cast<CommandChannel*>(self)->accept_peers(); });
  return G_SOURCE_CONTINUE;
}

void CommandChannel::accept_peers() {
  for (;;) {
    UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    if (!same_user(fd.get())) continue;
    auto peer = std::make_shared<Peer>();
    peer->channel = this;
    peer->fd = std::move(fd);
    peer->read_watch = g_unix_fd_add(peer->fd.get(), G_IO_IN, &on_readable, peer.get());
    peers_[peer.get()] = std::move(peer);
  }
}

gboolean CommandChannel::on_readable(gint, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  CommandChannel* self = peer->channel;
  // Held here: answering may close the peer.
  const std::shared_ptr<Peer> hold = self->held(peer);
  if (!hold) return G_SOURCE_REMOVE;
  bool open = true;
  guarded("command channel", [&] { open = self->read_from(*peer); });
  if (open && !peer->closed) return G_SOURCE_CONTINUE;
  peer->read_watch = 0;
  if (!peer->closed) self->close_peer(*peer);
  return G_SOURCE_REMOVE;
}

bool CommandChannel::read_from(Peer& peer) {
  // Closed: the web process is gone.
  if (channel::read_available(peer.fd.get(), peer.reader) == channel::Io::Closed) return false;
  const std::weak_ptr<Peer> weak = held(&peer);
  while (std::optional<channel::Frame> frame = peer.reader.next()) {
    if (!peer.trusted) {
      // Nothing is read from a peer before it shows the token.
      if (frame->id != 0 || frame->word != channel::kProtocol ||
          !equal_in_constant_time(frame->payload, token_))
        return false;
      peer.trusted = true;
      continue;
    }
    if (frame->id == 0) return false;
    const std::uint32_t id = frame->id;
    auto answer = [weak, id](const std::string* text) {
      const std::shared_ptr<Peer> to = weak.lock();
      if (!to || to->closed) return;
      channel::append_frame(to->out, id, text != nullptr ? channel::kAnswered : channel::kDropped,
                            text != nullptr ? std::string_view(*text) : std::string_view());
      flush(to);
    };
    const std::shared_ptr<NativeWindow> window = runtime_.window_of_page(frame->word);
    if (!window) {
      answer(nullptr);
      continue;
    }
    receive_relayed_call(runtime_, *window, frame->payload, std::move(answer));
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
  peers_.erase(&peer);  // answers still under way find it closed
}

}  // namespace qel::fw::gtk
