/*
 * A one-shot answer to an invoke call: copies of an InvokeResolver share one State through the
 * shared_ptr, and whichever of resolve, reject or respond runs first sends the single
 * InvokeResponse through the stored sender, while every later call returns without sending.
 */
#include "qel/fw/invoke.h"

#include <atomic>

namespace qel::fw {

struct InvokeResolver::State {
  std::atomic<bool> answered{false};
  std::function<void(InvokeResponse)> send;
};

InvokeResolver::InvokeResolver(std::function<void(InvokeResponse)> send)
    : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
}

void InvokeResolver::resolve(Json value) const {
  // exchange tests and sets the flag in one atomic step, so two threads racing to answer cannot
  // both get past it.
  if (!state_ || state_->answered.exchange(true)) return;
  // Only the one answer reaches this point; the sender is dropped with it.
  auto send = std::move(state_->send);
  if (send) send(InvokeResponse{true, std::move(value)});
}

void InvokeResolver::reject(std::string message) const {
  if (!state_ || state_->answered.exchange(true)) return;
  auto send = std::move(state_->send);
  if (send) send(InvokeResponse{false, Json(std::move(message))});
}

void InvokeResolver::respond(Result<Json> result) const {
  if (result) {
    resolve(std::move(result).value());
  } else {
    reject(std::move(result).error());
  }
}

bool InvokeResolver::answered() const {
  return state_ && state_->answered.load();
}

}  // namespace qel::fw
