// The runtime's end of the command channel (channel_frames.h). Each web
// process of one WebKitWebContext asks for its channel once, as it starts, with
// a WebKit message to the context; the answer carries one end of a fresh
// socket pair. Nothing has a name a local process could connect to, so nothing
// needs a token, a folder or cleaning up. The relay's calls on it go where the
// relay's message handler's go.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>

namespace qel::fw::gtk {

class GtkRuntime;

class CommandChannel {
 public:
  // Has `context` load the module and answers its requests. Null when the
  // module is not installed beside the program: the relay then posts to its
  // message handler.
  static std::unique_ptr<CommandChannel> open(GtkRuntime& runtime, WebKitWebContext* context);
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

 private:
  struct Peer;
  CommandChannel(GtkRuntime& runtime, WebKitWebContext* context);

  static gboolean on_message(WebKitWebContext* context, WebKitUserMessage* message, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer peer);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer peer);
  void answer_request(WebKitUserMessage* message);
  bool read_from(Peer& peer);
  static void flush(const std::shared_ptr<Peer>& peer);
  std::shared_ptr<Peer> held(Peer* peer) const;
  void close_peer(Peer& peer);

  GtkRuntime& runtime_;
  WebKitWebContext* context_;
  gulong message_handler_ = 0;
  std::map<Peer*, std::shared_ptr<Peer>> peers_;
};

}  // namespace qel::fw::gtk
