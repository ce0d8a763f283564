// The boundary of every exported operation: no exception gets out, and a
// failure inside becomes the context's error.
#pragma once

#include <exception>
#include <new>

#include "context/context.h"

namespace sarvon {

// Runs body; out of memory or any other exception gives -1 and sets the
// context's error (when there is a context).
template <typename F>
int guarded(SarvContext* context, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if (context != nullptr) set_error(context, kOutOfMemory);
    return -1;
  } catch (...) {
    if (context != nullptr) set_error(context, kCommunicationFailure);
    return -1;
  }
}

// Holds the context for the call (refusing an unknown or closing one) and
// runs body guarded.
template <typename F>
int with_context(SarvContext* context, F&& body) {
  ContextCall call(context);
  if (!call) return -1;
  return guarded(context, body);
}

}  // namespace sarvon
