/*
 * Implements the single-instance claim in the user's private runtime folder. claim_single_instance
 * opens the lock file and loops. A flock on a file still named by its path makes this process the
 * instance, which binds the socket and returns an InstanceListener. A lock held elsewhere means
 * trying to hand the encoded launch over through the socket until the deadline. Each hand-over
 * travels as a 4-byte little-endian length followed by the message, and is answered by one ack
 * byte. The listener's thread polls the socket and a wake pipe. stop writes to the pipe, joins the
 * thread and removes the socket, and the destructor then unlinks the lock file.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugin_util.h"
#include "single_instance.h"

namespace qel::fw::plugins {

namespace {

using Clock = std::chrono::steady_clock;

// 1 MiB is the largest frame the listener accepts and the largest input decode takes.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Caps the argument count read from the wire before the decode loop begins.
constexpr uint32_t kMaxArgs = 4096;
// Bounds each connection's sends and receives on both sides, so a stalled peer holds the listener
// thread for at most 3 s.
constexpr int kPeerIoTimeoutMs = 3000;
constexpr char kAck = 'K';
// Read as an argument count this exceeds kMaxArgs, so a version 1 decoder rejects it.
constexpr uint32_t kVersionMarker = 0xffffffffu;
constexpr std::size_t kMaxTokenBytes = 4096;

void put_u32(std::string& out, uint32_t value) {
  // Little-endian: 258 becomes the bytes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view& in, uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  // Each byte goes through uint8_t first; a char above 127 would otherwise sign-extend and set the
  // high bits.
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

void put_bytes(std::string& out, std::string_view bytes) {
  put_u32(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
}

bool get_bytes(std::string_view& in, std::string& out) {
  uint32_t length = 0;
  // When this fails, `in` may already have lost the length prefix; every caller then gives up on
  // the message.
  if (!get_u32(in, length) || in.size() < length) return false;
  out.assign(in.substr(0, length));
  in.remove_prefix(length);
  return true;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must hold the text plus its terminating NUL, so a path of exactly sizeof(sun_path)
  // bytes fails.
  if (text.size() >= sizeof(address.sun_path)) {
    return fail("single instance socket path too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events`, at most until `deadline`.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Past the deadline this returns false even if the fd is ready. Truncation to milliseconds
    // also treats 0.4 ms left as none.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // Hangup or error counts as ready, so the following send or recv reports the failure instead
    // of waiting out the deadline.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool recv_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_fd(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // A return of 0 means the peer closed before every byte arrived.
    if (n == 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The lock and the socket decide who gets a launch's arguments, so they live
// only in a folder that nobody else can write to.
Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ignored;
  // Errors here are ignored; mkdir below reports a parent that is still missing.
  std::filesystem::create_directories(dir.parent_path(), ignored);
  // EEXIST also covers a path that exists as a file or symlink. lstat below does not follow links,
  // so the S_ISDIR check catches both.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("single instance folder " + dir.string() + ": " + os_error_text(errno));
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return fail("single instance folder " + dir.string() + ": " + os_error_text(errno));
  }
  // The folder must be a real directory owned by the effective user with no group or other write
  // bit: 0700 and 0755 pass, 0775 fails.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    return fail("single instance folder " + dir.string() + " is not private to this user");
  }
  return ok();
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  // SO_PEERCRED gives the other end's credentials. If they cannot be read, the peer counts as a
  // different user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

// Hands `message` to the instance listening at `address`; false when nobody
// listens there (yet, or any more).
bool try_hand_over(const sockaddr_un& address, const std::string& message) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // The arguments go only to an instance of the same user.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !same_user(fd.get())) {
    return false;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(kPeerIoTimeoutMs);
  std::string framed;
  put_u32(framed, static_cast<uint32_t>(message.size()));
  framed += message;
  char ack = 0;
  // Only the ack shows the listener decoded the message. A listener that rejects it closes without
  // an ack, which lets the caller try the legacy form.
  return send_all(fd.get(), framed, deadline) && recv_exact(fd.get(), &ack, 1, deadline) &&
         ack == kAck;
}

// Whether the path no longer names the file that `fd` has open.
bool lock_file_replaced(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  // Failing to stat either side counts as replaced, so the caller reopens the path rather than
  // trusting the old descriptor.
  if (::fstat(fd, &held) != 0) return true;
  if (::lstat(path.c_str(), &named) != 0) return true;
  return held.st_dev != named.st_dev || held.st_ino != named.st_ino;
}

bool process_alive(pid_t pid) {
  // Signal 0 only checks the process: EPERM means it exists under another user, while ESRCH means
  // it is gone.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::filesystem::path single_instance_socket_path(const SingleInstanceConfig& config) {
  // For identifier "app", the socket is dir/app.sock and the lock is dir/app.lock.
  return config.dir / (config.identifier + ".sock");
}

std::filesystem::path single_instance_lock_path(const SingleInstanceConfig& config) {
  return config.dir / (config.identifier + ".lock");
}

// For example, args {"a"} and cwd "/" encode in version 1 as 4+4+1+4+1 = 14 bytes. Version 2 adds
// the 8-byte marker and version plus 4 bytes for an empty token, 26 in all.
std::string encode_hand_over(const HandOver& message, HandOverVersion version) {
  std::string out;
  if (version == HandOverVersion::V2) {
    put_u32(out, kVersionMarker);
    put_u32(out, static_cast<uint32_t>(HandOverVersion::V2));
  }
  put_u32(out, static_cast<uint32_t>(message.args.size()));
  for (const std::string& arg : message.args) put_bytes(out, arg);
  put_bytes(out, message.cwd);
  if (version == HandOverVersion::V2) put_bytes(out, message.activation_token);
  return out;
}

Result<HandOver> decode_hand_over(std::string_view bytes) {
  if (bytes.size() > kMaxMessageBytes) return fail("hand-over message too large");
  HandOver message;
  uint32_t count = 0;
  if (!get_u32(bytes, count)) return fail("malformed hand-over message");
  bool versioned = false;
  // The marker in the count position announces a version field. Any version but 2 is rejected, and
  // the real count follows.
  if (count == kVersionMarker) {
    uint32_t version = 0;
    if (!get_u32(bytes, version)) return fail("malformed hand-over message");
    if (version != static_cast<uint32_t>(HandOverVersion::V2))
      return fail("unknown hand-over version " + std::to_string(version));
    versioned = true;
    if (!get_u32(bytes, count)) return fail("malformed hand-over message");
  }
  // Checked before the loop, so a count above 4096 never starts reading arguments.
  if (count > kMaxArgs) return fail("malformed hand-over message");
  for (uint32_t i = 0; i < count; ++i) {
    std::string arg;
    if (!get_bytes(bytes, arg)) return fail("malformed hand-over message");
    message.args.push_back(std::move(arg));
  }
  if (!get_bytes(bytes, message.cwd)) return fail("malformed hand-over message");
  if (versioned && (!get_bytes(bytes, message.activation_token) ||
                    message.activation_token.size() > kMaxTokenBytes))
    return fail("malformed hand-over message");
  // Leftover bytes make the whole message malformed, so both ends must agree on every field.
  if (!bytes.empty()) return fail("malformed hand-over message");
  return message;
}

Result<std::unique_ptr<InstanceListener>> claim_single_instance(const SingleInstanceConfig& config,
                                                                const HandOver& self) {
  // Rejecting '/' keeps the derived file names inside dir.
  if (config.identifier.empty() || config.identifier.find('/') != std::string::npos) {
    return fail("single instance: invalid application identifier");
  }
  const std::filesystem::path socket_path = single_instance_socket_path(config);
  const std::filesystem::path lock_path = single_instance_lock_path(config);
  QEL_TRY_ASSIGN(const sockaddr_un address, socket_address(socket_path));

  QEL_TRY(ensure_private_dir(config.dir));
  // O_NOFOLLOW refuses a lock path that is a symlink.
  UniqueFd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd) {
    return fail("single instance lock " + lock_path.string() + ": " + os_error_text(errno));
  }

  if (config.wait_for_pid) {
    // A restart: the old process still holds the lock while it saves and exits.
    auto until = Clock::now() + std::chrono::seconds(30);
    // Waits up to 30 s, checking every 20 ms, and stops early once the old process is gone or its
    // lock is free. A lock taken here stays on lock_fd, and the flock below then succeeds again on
    // the same descriptor.
    while (process_alive(*config.wait_for_pid) && Clock::now() < until) {
      if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) break;
      ::usleep(20000);
    }
  }

  // Both forms are encoded once, since they stay the same on every try.
  const std::string message = encode_hand_over(self);
  const std::string legacy_message = encode_hand_over(self, HandOverVersion::V1);
  const auto deadline = Clock::now() + config.handover_timeout;
  for (;;) {
    const bool locked = ::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0;
    // errno is saved straight after flock, because the stat calls in lock_file_replaced may change
    // it.
    const int lock_error = errno;
    const bool replaced = lock_file_replaced(lock_fd.get(), lock_path);
    if (locked && !replaced) {
      // Whoever listened here before has ended (its lock is gone with it): the
      // socket file is stale.
      ::unlink(socket_path.c_str());
      UniqueFd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!listen_fd) return fail("single instance socket: " + os_error_text(errno));
      // chmod tightens the socket to the owner after bind; listen allows a backlog of 64 pending
      // launches.
      if (::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
              0 ||
          ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listen_fd.get(), 64) != 0) {
        const int error = errno;
        return fail("single instance socket " + socket_path.string() + ": " + os_error_text(error));
      }
      // The lock descriptor moves into the listener, which keeps the flock held for as long as it
      // lives.
      return std::unique_ptr<InstanceListener>(
          new InstanceListener(std::move(lock_fd), std::move(listen_fd), socket_path, lock_path));
    }
    if (replaced) {
      // The instance that held it removed it on its way out; a launch that
      // locked the removed file would run beside one that made a new file.
      lock_fd.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!lock_fd)
        return fail("single instance lock " + lock_path.string() + ": " + os_error_text(errno));
      continue;
    }
    // Any flock failure other than EWOULDBLOCK or EINTR ends the claim.
    if (lock_error != EWOULDBLOCK && lock_error != EINTR) {
      return fail("single instance lock " + lock_path.string() + ": " + os_error_text(lock_error));
    }
    // Another process holds the lock: it runs, or is about to listen, or is
    // exiting. Hand over when it listens; take over when it has gone.
    // An instance of an older build rejects the versioned message: it gets
    // the arguments without the token.
    if (try_hand_over(address, message) || try_hand_over(address, legacy_message))
      return std::unique_ptr<InstanceListener>();
    // The deadline, 10 s by default, is counted from after the restart wait. Tries repeat every 10
    // ms until then.
    if (Clock::now() >= deadline) {
      return fail("single instance: the running instance does not answer");
    }
    ::usleep(10000);
  }
}

InstanceListener::InstanceListener(UniqueFd lock_fd, UniqueFd listen_fd,
                                   std::filesystem::path socket_path,
                                   std::filesystem::path lock_path)
    : lock_fd_(std::move(lock_fd)),
      listen_fd_(std::move(listen_fd)),
      socket_path_(std::move(socket_path)),
      lock_path_(std::move(lock_path)) {}

InstanceListener::~InstanceListener() {
  // The listening thread is joined and the socket removed before the lock file goes. The flock
  // itself is released when lock_fd_ closes with the members.
  stop();
  // Removed while still held, as the last thing: a launch from now on makes a
  // new file and becomes the instance.
  if (lock_fd_ && !lock_file_replaced(lock_fd_.get(), lock_path_)) ::unlink(lock_path_.c_str());
}

Status InstanceListener::start(std::function<void(HandOver)> on_hand_over) {
  // Once started or stopped, a listener cannot start again.
  if (thread_.joinable() || stopped_) return fail("single instance listener already started");
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  wake_read_.reset(pipe[0]);
  wake_write_.reset(pipe[1]);
  // The thread uses this; stop, called from the destructor at the latest, joins it before any
  // member is destroyed.
  thread_ = std::thread([this, handler = std::move(on_hand_over)] { serve(handler); });
  return ok();
}

void InstanceListener::stop() {
  // exchange makes stop run once, even when both the Exit event and the destructor call it.
  if (stopped_.exchange(true)) return;
  if (wake_write_) {
    char byte = 1;
    // The byte makes the wake end readable so that the blocked poll returns; a failed write is
    // ignored.
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_) {
    ::unlink(socket_path_.c_str());
    listen_fd_.reset();
  }
  // The pipe is closed only after the join, so the thread never polls a closed descriptor.
  wake_read_.reset();
  wake_write_.reset();
}

void InstanceListener::serve(const std::function<void(HandOver)>& on_hand_over) {
  for (;;) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    // Waits with no timeout; only a connection or the wake pipe ends the wait.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake-up wins over a pending connection.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    UniqueFd peer(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) continue;
    // Only the same user's launches may hand over.
    std::optional<HandOver> message;
    if (same_user(peer.get())) {
      auto deadline = Clock::now() + std::chrono::milliseconds(kPeerIoTimeoutMs);
      char header[4];
      if (recv_exact(peer.get(), header, 4, deadline)) {
        std::string_view view(header, 4);
        uint32_t length = 0;
        get_u32(view, length);
        // A larger length drops the connection unread. A length of 0 reads nothing and fails to
        // decode, so no ack is sent.
        if (length <= kMaxMessageBytes) {
          std::string body(length, '\0');
          if (recv_exact(peer.get(), body.data(), length, deadline)) {
            if (auto decoded = decode_hand_over(body)) {
              message = std::move(decoded).value();
              // A failed ack send is ignored; the decoded message is still delivered.
              send_all(peer.get(), std::string_view(&kAck, 1), deadline);
            }
          }
        }
      }
    }
    // The peer is closed before the handler runs, releasing the waiting launch first.
    peer.reset();
    // The handler runs on this thread, so a slow handler delays accepting the next launch.
    if (message) on_hand_over(std::move(*message));
  }
}

}  // namespace qel::fw::plugins
