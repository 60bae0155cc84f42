// Owners for GLib/GObject resources: every GObject, GVariant, GError, string
// and signal handler the GTK runtime and the GIO plugins hold goes through one
// of these, so nothing outlives its owner and no handler fires into a freed
// object. GLib only: no GTK or WebKit here.
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace qel::fw {

// A strong reference to a GObject.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return).
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own; sinks a floating one.
  static GObjectPtr retain(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference back to the caller.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message(const char* fallback = "unknown error") const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : fallback;
  }

 private:
  GError* error_ = nullptr;
};

class GCharPtr {
 public:
  explicit GCharPtr(gchar* text = nullptr) : text_(text) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  GCharPtr(GCharPtr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  ~GCharPtr() { g_free(text_); }
  const gchar* get() const { return text_; }
  std::string str() const { return text_ != nullptr ? text_ : ""; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  gchar* text_ = nullptr;
};

class GVariantPtr {
 public:
  GVariantPtr() = default;
  // Takes a "transfer full" value; sinks a floating one.
  explicit GVariantPtr(GVariant* value) : value_(value) {
    if (value_ != nullptr && g_variant_is_floating(value_)) g_variant_ref_sink(value_);
  }
  GVariantPtr(const GVariantPtr&) = delete;
  GVariantPtr& operator=(const GVariantPtr&) = delete;
  GVariantPtr(GVariantPtr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  GVariantPtr& operator=(GVariantPtr&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~GVariantPtr() {
    if (value_ != nullptr) g_variant_unref(value_);
  }
  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  GVariant* value_ = nullptr;
};

// One connected signal handler; disconnected when the owner goes. Holds a
// reference to the instance so the disconnect never touches a freed object.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data,
                   GConnectFlags flags = GConnectFlags(0))
      : instance_(GObjectPtr<GObject>::retain(G_OBJECT(instance))),
        id_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {}
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (id_ != 0 && instance_ && g_signal_handler_is_connected(instance_.get(), id_))
      g_signal_handler_disconnect(instance_.get(), id_);
    id_ = 0;
    instance_.reset();
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

// Casts a typed callback for g_signal_connect.
template <class F>
GCallback callback(F* function) {
  return reinterpret_cast<GCallback>(function);
}

}  // namespace qel::fw
