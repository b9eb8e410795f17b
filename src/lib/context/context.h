// The process context: a chain of immutable nodes carrying values and a
// cancellation state. Cancelling a context cancels every context derived
// from it; every blocking wait in the program wakes on it.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "lib/errors/errors.h"

namespace draxl::context {

// Err() of a cancelled context and of one whose deadline passed.
extern const errors::Error Canceled;          // "context canceled"
extern const errors::Error DeadlineExceeded;  // "context deadline exceeded"

struct CancelState;
struct Node;

// Identifies a value; use the address of a static object of the owning package.
using Key = const void*;

class Context {
 public:
  // The root: never cancelled, no values.
  static Context Background();

  bool Done() const;
  // Canceled or DeadlineExceeded once done, otherwise no error.
  errors::Error Err() const;
  // The cause given to the cancel function, else Err().
  errors::Error Cause() const;

  // Sleeps for d unless cancelled first; returns false when cancelled.
  bool SleepFor(std::chrono::nanoseconds d) const;
  // Blocks until cancelled.
  void Wait() const;
  // A descriptor that becomes readable once the context is done, for poll();
  // -1 for a context that can never be cancelled.
  int DoneFd() const;
  // Time left before the deadline, if there is one.
  std::optional<std::chrono::steady_clock::duration> Remaining() const;

  Context WithValue(Key key, std::any value) const;
  template <class T>
  const T* Value(Key key) const {
    const std::any* a = Find(key);
    return a ? std::any_cast<T>(a) : nullptr;
  }

 private:
  friend struct Factory;
  explicit Context(std::shared_ptr<const Node> n) : n_(std::move(n)) {}
  const std::any* Find(Key key) const;
  std::shared_ptr<const Node> n_;
};

using CancelCauseFunc = std::function<void(errors::Error cause)>;
using CancelFunc = std::function<void()>;

// A context cancelled by the returned function (with an optional cause) or
// when its parent is.
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A context cancelled with DeadlineExceeded after d, by the function, or with its parent.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d);

}  // namespace draxl::context
