// How a plugin's command handler answers its request.
#pragma once

#include <string>
#include <utility>

#include "qel/base/expected.h"
#include "qel/fw/invoke.h"

namespace qel::fw::plugins {

// Rejects with `text`; true, as a handler returns for a request it answered.
inline bool reject(InvokeRequest& request, std::string text) {
  request.resolver.reject(std::move(text));
  return true;
}

// Resolves with null when `status` holds, else rejects with its error.
inline void answer(const InvokeResolver& resolver, const Status& status) {
  if (status) {
    resolver.resolve(nullptr);
  } else {
    resolver.reject(status.error());
  }
}
inline void answer(const InvokeRequest& request, const Status& status) {
  answer(request.resolver, status);
}

}  // namespace qel::fw::plugins
