#pragma once
// A one-shot channel: one value from one sender to one receiver. When the sender is
// dropped without sending, the receiver learns that the channel was closed.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <optional>

#include "core/base/async.hpp"

namespace zorv {

enum class OneshotError { closed, timed_out };

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool closed = false;
  bool receiving = false;
  // (value, timed_out). Held in an optional and only ever constructed in place: Boost 1.81's
  // any_completion_handler move assignment recurses without end.
  std::optional<asio::any_completion_handler<void(std::optional<T>, bool)>> waiter;
  asio::any_io_executor waiter_executor;
  std::optional<asio::steady_timer> timer;

  // Called with the mutex held and a waiter present: completes the waiter.
  void complete(std::unique_lock<std::mutex>& lk, bool timed_out) {
    auto handler = std::move(*waiter);
    waiter.reset();
    std::optional<T> v = std::move(value);
    value.reset();
    if (timer && !timed_out) timer->cancel();
    lk.unlock();
    asio::post(waiter_executor, [h = std::move(handler), v = std::move(v), timed_out]() mutable {
      std::move(h)(std::move(v), timed_out);
    });
  }
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers the value; returns false when the receiver has gone away (the value is dropped).
  bool send(T value) {
    auto s = std::exchange(state_, nullptr);
    if (!s) return false;
    std::unique_lock lk(s->mutex);
    if (s->closed) return false;
    s->value = std::move(value);
    s->closed = true;
    if (s->waiter) s->complete(lk, false);
    return true;
  }

 private:
  void close() {
    auto s = std::exchange(state_, nullptr);
    if (!s) return;
    std::unique_lock lk(s->mutex);
    if (s->closed) return;
    s->closed = true;
    if (s->waiter) s->complete(lk, false);
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!state_) return;
    std::lock_guard lk(state_->mutex);
    state_->closed = true;  // a later send reports that nobody listens
    state_->value.reset();
  }

  // Waits at most `limit` for the value. Only one receive per channel.
  awaitable<tl::expected<T, OneshotError>> receive(Clock::duration limit) {
    auto s = state_;
    auto ex = co_await asio::this_coro::executor;
    // A named lambda, not a temporary: GCC 12 destroys a lambda temporary of a co_await
    // expression twice, which here would release the shared state twice.
    auto wait = [s, limit, ex](auto handler) {
      std::unique_lock lk(s->mutex);
      s->waiter.emplace(std::move(handler));
      s->waiter_executor = ex;
      if (s->value || s->closed) {
        s->complete(lk, false);
        return;
      }
      s->timer.emplace(ex, limit);
      s->timer->async_wait([s](error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        std::unique_lock lk2(s->mutex);
        if (s->waiter) s->complete(lk2, true);
      });
    };
    auto [value, timed_out] =
        co_await asio::async_initiate<decltype(use_nothrow), void(std::optional<T>, bool)>(std::move(wait), use_nothrow);
    {
      // The wait is over: drop its timer here, on the receiver's executor. The sender may keep
      // the state alive after the io_context that owns the timer has gone.
      std::lock_guard lk(s->mutex);
      s->timer.reset();
    }
    if (value) co_return std::move(*value);
    co_return tl::unexpected(timed_out ? OneshotError::timed_out : OneshotError::closed);
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace zorv
