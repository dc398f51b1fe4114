#pragma once
// A fair (FIFO) mutex for Asio coroutines. lock() suspends until the mutex is free and
// returns a guard that unlocks on destruction; waiters acquire it in the order they asked.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <mutex>

#include "core/base/async.hpp"

namespace zorv {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        mutex_ = std::exchange(o.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->release();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Suspends until this task owns the mutex.
  awaitable<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock lk(state_);
          if (!locked_) {
            locked_ = true;
            lk.unlock();
            // Resume through the handler's own executor rather than inline.
            asio::post(std::move(handler));
            return;
          }
          waiters_.emplace_back(std::move(handler));
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // Takes the mutex only if it is free right now.
  Guard try_lock() {
    std::lock_guard lk(state_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  void release() {
    std::unique_lock lk(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes directly to the oldest waiter.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lk.unlock();
    asio::post(std::move(next));
  }

  std::mutex state_;
  bool locked_ = false;
  std::deque<asio::any_completion_handler<void()>> waiters_;
};

// A value behind its own async mutex.
template <class T>
struct Guarded {
  AsyncMutex mutex;
  T value{};
};

}  // namespace zorv
