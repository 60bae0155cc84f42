// The single-instance lock and hand-over, without the application around it:
// an flock'ed lock file decides who runs, a Unix-domain socket beside it
// carries a second launch's arguments and working folder to the one that runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/base/expected.h"
#include "qel/base/unique_fd.h"

namespace qel::fw::plugins {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  // The second launch's activation token or startup id (empty: none), with
  // which the running instance may bring its window forward.
  std::string activation_token;
};

// Set in the environment of a program started anew (restart, update): the new
// process waits for this process id to end before it claims the instance, so
// it does not hand over to the instance that is just exiting.
inline constexpr const char* kRestartParentEnv = "QEL_RESTART_PARENT_PID";

struct SingleInstanceConfig {
  std::filesystem::path dir;  // the user's runtime folder
  std::string identifier;     // the application identifier
  // How long a second launch keeps trying to reach the running one.
  std::chrono::milliseconds handover_timeout{std::chrono::seconds(10)};
  // When set, wait (bounded) for this process to end before claiming.
  std::optional<pid_t> wait_for_pid;
};

std::filesystem::path single_instance_socket_path(const SingleInstanceConfig& config);
std::filesystem::path single_instance_lock_path(const SingleInstanceConfig& config);

// The running instance's end: holds the lock for the life of the process and
// listens for hand-overs.
class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Starts the listening thread; `on_hand_over` runs on that thread.
  Status start(std::function<void(HandOver)> on_hand_over);
  // Stops listening and removes the socket; the lock stays held (and its
  // file in place) until the listener is destroyed at the very end of the
  // run, so a launch during the exit waits instead of taking over.
  void stop();

 private:
  friend Result<std::unique_ptr<InstanceListener>> claim_single_instance(
      const SingleInstanceConfig&, const HandOver&);
  InstanceListener(UniqueFd lock_fd, UniqueFd listen_fd, std::filesystem::path socket_path,
                   std::filesystem::path lock_path);
  void serve(const std::function<void(HandOver)>& on_hand_over);

  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
  UniqueFd wake_read_;  // the pipe that stops the listening thread
  UniqueFd wake_write_;
  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

// Either this process is the instance (the listener) or it handed `self` over
// to the running one (nullptr: the caller ends with exit code 0).
Result<std::unique_ptr<InstanceListener>> claim_single_instance(const SingleInstanceConfig& config,
                                                                const HandOver& self);

// The wire form of a hand-over; decode fails on anything malformed or oversized.
// Version 1 carries the arguments and the folder; version 2 starts with a
// marker that version 1 rejects (an impossible argument count) and adds the
// activation token. A launch whose version 2 is rejected sends version 1, so
// a running instance of an older build still gets the launch.
enum class HandOverVersion : uint8_t { V1 = 1, V2 = 2 };
std::string encode_hand_over(const HandOver& message,
                             HandOverVersion version = HandOverVersion::V2);
Result<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace qel::fw::plugins
