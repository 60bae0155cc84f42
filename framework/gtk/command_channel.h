// The runtime's end of the command channel (channel_frames.h): a socket in a
// private folder that the web processes of one WebKitWebContext reach from
// their sandbox; each connection proves the channel's token first, then sends
// the relay's calls, which go where the relay's message handler's go.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "qel/base/unique_fd.h"

namespace qel::fw::gtk {

class GtkRuntime;

class CommandChannel {
 public:
  // Opens the socket and has `context` load the module with its address and
  // token. Null when the module is not installed beside the program or no
  // socket can be made: the relay then posts to its message handler.
  static std::unique_ptr<CommandChannel> open(GtkRuntime& runtime, WebKitWebContext* context);
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

 private:
  struct Peer;
  CommandChannel(GtkRuntime& runtime, std::filesystem::path folder);

  static gboolean on_connection(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer peer);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer peer);
  bool listen();
  void accept_peers();
  bool read_from(Peer& peer);
  static void flush(const std::shared_ptr<Peer>& peer);
  std::shared_ptr<Peer> held(Peer* peer) const;
  void close_peer(Peer& peer);

  GtkRuntime& runtime_;
  std::filesystem::path folder_;
  std::filesystem::path socket_path_;
  std::string token_;
  UniqueFd listener_;
  guint listen_watch_ = 0;
  std::map<Peer*, std::shared_ptr<Peer>> peers_;
};

}  // namespace qel::fw::gtk
