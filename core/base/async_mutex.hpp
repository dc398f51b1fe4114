#pragma once
// A fair (FIFO) mutex for Asio coroutines. lock() returns a guard that unlocks on destruction;
// it completes in place when the mutex is free and otherwise suspends until it is handed over.
// Waiters acquire it in the order they asked. Taking and releasing a free mutex is one atomic
// operation each; the inner mutex guards only the waiters' queue.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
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

  // Returns once this task owns the mutex.
  awaitable<Guard> lock() {
    // Uncontended: no suspension and no trip through the scheduler (the coroutine frame comes
    // from Asio's per-thread frame cache). Fair, because waiters exist only while the mutex is
    // held (release hands it straight to the oldest waiter).
    if (auto g = try_lock(); g.owns_lock()) co_return g;
    auto ex = co_await asio::this_coro::executor;
    // A named lambda, not a temporary: GCC 12 destroys a lambda temporary of a co_await
    // expression twice, which here releases the executor (a strand's shared state) twice.
    auto enqueue = [this, ex](auto handler) {
      std::unique_lock lk(waiters_mutex_);
      Waiter w{ex, std::move(handler)};
      for (int s = state_.load(std::memory_order_relaxed);;) {
        if (s == kFree) {
          if (!state_.compare_exchange_weak(s, kLocked, std::memory_order_acquire, std::memory_order_relaxed)) continue;
          lk.unlock();
          resume(std::move(w));
          return;
        }
        // Marked as having waiters, so that release() looks at the queue (under the inner mutex,
        // which this holds until the waiter is in it).
        if (s == kLocked &&
            !state_.compare_exchange_weak(s, kWaiters, std::memory_order_relaxed, std::memory_order_relaxed))
          continue;
        break;
      }
      waiters_.push_back(std::move(w));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(enqueue), asio::use_awaitable);
    co_return Guard(this);
  }

  // Takes the mutex only if it is free right now.
  Guard try_lock() {
    int free = kFree;
    if (!state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire, std::memory_order_relaxed)) {
      return Guard();
    }
    return Guard(this);
  }

 private:
  void release() {
    int locked = kLocked;
    if (state_.compare_exchange_strong(locked, kFree, std::memory_order_release, std::memory_order_relaxed)) return;
    std::unique_lock lk(waiters_mutex_);
    if (waiters_.empty()) {
      state_.store(kFree, std::memory_order_release);
      return;
    }
    // Ownership passes directly to the oldest waiter; the mark stays while others wait.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    if (waiters_.empty()) state_.store(kLocked, std::memory_order_release);
    lk.unlock();
    resume(std::move(next));
  }

  struct Waiter {
    asio::any_io_executor executor;  // the waiting coroutine's own executor (maybe a strand)
    asio::any_completion_handler<void()> handler;
  };
  // Resumes a waiter through its own executor, never inline.
  static void resume(Waiter w) {
    auto ex = w.executor;
    asio::post(ex, [h = std::move(w.handler)]() mutable { std::move(h)(); });
  }

  static constexpr int kFree = 0;
  static constexpr int kLocked = 1;   // held, nobody waiting
  static constexpr int kWaiters = 2;  // held, and the queue may hold waiters
  std::atomic<int> state_{kFree};
  std::mutex waiters_mutex_;          // guards waiters_
  std::deque<Waiter> waiters_;
};

// A value behind its own async mutex.
template <class T>
struct Guarded {
  AsyncMutex mutex;
  T value{};
};

}  // namespace zorv
