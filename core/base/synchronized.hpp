#pragma once
// A value that any thread may read or change, one short step at a time. with() runs a function
// on the value under a plain mutex and answers a copy of what the function returns (never a
// reference into the value). The function must be short and must not suspend, wait or take
// another lock: no coroutine frame, no handover, no lock order to keep. State that callers
// have to wait on across the network belongs behind an AsyncMutex instead.
#include <mutex>
#include <utility>

namespace zorv {

template <class T>
class Synchronized {
 public:
  Synchronized() = default;
  explicit Synchronized(T value) : value_(std::move(value)) {}
  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

  template <class F>
  auto with(F&& f) {
    std::lock_guard lk(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lk(mutex_);
    return std::forward<F>(f)(std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace zorv
