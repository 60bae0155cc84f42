// The runtime's module in each web process: gives the bridge's relay, in the
// runtime's isolated world of every frame, a function that sends its calls to
// the runtime over the command channel (channel_frames.h). A script message
// handler's call and answer each pass two more threads on the way (WebKit's
// receive queues of both processes); here the web process's main loop writes
// to the runtime's main loop and back.
//
// The relay still reads the origin and adds the key; this module only adds the
// page the frame belongs to. Without the channel (not given yet, refused, or
// closed by the runtime) the function says so and the relay posts to its
// handler.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "channel_frames.h"
#include "page_scripts.h"

namespace {

namespace channel = qel::fw::gtk::channel;

class Channel {
 public:
  // Starts reading and writing `fd`, the module's end of the socket pair.
  void start(int fd) {
    fd_ = fd;
    g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
    read_watch_ = g_unix_fd_add(fd_, G_IO_IN, &on_readable, this);
  }

  // Sends `text`; `callback` gets the answer. False when the channel is not
  // open (yet, or any more).
  bool call(guint64 page, const char* text, JSCValue* callback) {
    if (fd_ < 0) return false;
    const guint32 id = ++last_id_ == 0 ? ++last_id_ : last_id_;
    pending_[id] = JSC_VALUE(g_object_ref(callback));
    channel::append_frame(out_, id, page, text);
    flush();
    return true;
  }

 private:
  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Channel*>(data);
    if (!self->read_all()) {
      self->read_watch_ = 0;
      self->close_channel();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_writable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Channel*>(data);
    self->write_watch_ = 0;
    self->flush();
    return G_SOURCE_REMOVE;
  }

  bool read_all() {
    if (channel::read_available(fd_, reader_) == channel::Io::Closed) return false;
    while (std::optional<channel::Frame> frame = reader_.next()) {
      const auto found = pending_.find(frame->id);
      if (found == pending_.end()) continue;
      JSCValue* callback = found->second;
      pending_.erase(found);
      if (frame->word == channel::kAnswered) {
        JSCValue* result =
            jsc_value_function_call(callback, G_TYPE_STRING, frame->payload.c_str(), G_TYPE_NONE);
        if (result != nullptr) g_object_unref(result);
      }
      g_object_unref(callback);
    }
    return !reader_.failed();
  }

  void flush() {
    if (fd_ < 0) return;
    switch (channel::send_pending(fd_, out_)) {
      case channel::Io::Done:
        return;
      case channel::Io::WouldBlock:
        if (write_watch_ == 0) write_watch_ = g_unix_fd_add(fd_, G_IO_OUT, &on_writable, this);
        return;
      case channel::Io::Closed:
        close_channel();
        return;
    }
  }

  // The calls in flight stay unanswered, as a dropped call does.
  void close_channel() {
    if (read_watch_ != 0) g_source_remove(read_watch_);
    if (write_watch_ != 0) g_source_remove(write_watch_);
    read_watch_ = write_watch_ = 0;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    out_.clear();
    for (auto& [id, callback] : pending_) g_object_unref(callback);
    pending_.clear();
  }

  int fd_ = -1;
  guint read_watch_ = 0;
  guint write_watch_ = 0;
  guint32 last_id_ = 0;
  std::string out_;
  channel::FrameReader reader_;
  std::unordered_map<guint32, JSCValue*> pending_;
};

Channel g_channel;  // lives as long as the process

gboolean relay_call(const char* text, JSCValue* callback, gpointer page) {
  if (text == nullptr || !jsc_value_is_function(callback)) return FALSE;
  return g_channel.call(*static_cast<guint64*>(page), text, callback);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;
  JSCValue* function = jsc_value_new_function(
      context, nullptr, G_CALLBACK(&relay_call), new guint64(webkit_web_page_get_id(page)),
      [](gpointer page_id) { delete static_cast<guint64*>(page_id); }, G_TYPE_BOOLEAN, 2,
      G_TYPE_STRING, JSC_TYPE_VALUE);
  const std::string name(qel::fw::gtk::kChannelFunction);
  jsc_context_set_value(context, name.c_str(), function);
  g_object_unref(function);
  g_object_unref(context);
}

void on_channel(GObject* extension, GAsyncResult* result, gpointer) {
  WebKitUserMessage* reply = webkit_web_extension_send_message_to_context_finish(
      WEBKIT_WEB_EXTENSION(extension), result, nullptr);
  if (reply == nullptr) return;
  GUnixFDList* ends = webkit_user_message_get_fd_list(reply);
  if (ends != nullptr && g_unix_fd_list_get_length(ends) == 1) {
    const int fd = g_unix_fd_list_get(ends, 0, nullptr);  // a copy of its own
    if (fd >= 0) g_channel.start(fd);
  }
  g_object_unref(reply);
}

}  // namespace

// WebKit calls it once, as the web process starts. Until the runtime's answer
// brings the channel, the relay posts to its handler.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  const std::string request(channel::kChannelRequest);
  webkit_web_extension_send_message_to_context(
      extension, webkit_user_message_new(request.c_str(), nullptr), nullptr, &on_channel, nullptr);
  const std::string world_name(qel::fw::gtk::kFramesWorld);
  WebKitScriptWorld* world = webkit_script_world_new_with_name(world_name.c_str());
  g_signal_connect(world, "window-object-cleared", G_CALLBACK(&on_window_object_cleared), nullptr);
}
