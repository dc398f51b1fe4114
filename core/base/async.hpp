#pragma once
// Common names for Asio coroutines used throughout the core.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "core/base/error.hpp"

namespace zorv {

namespace asio = boost::asio;
using boost::system::error_code;
template <class T = void>
using awaitable = asio::awaitable<T>;

// Completion token that returns (error_code, values...) instead of throwing.
inline constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

using Clock = std::chrono::steady_clock;

// The runtime's text for an elapsed deadline.
inline constexpr const char* kDeadlineElapsed = "deadline has elapsed";

// Runs `op` with a deadline. On expiry `op` is cancelled and the result is `on_timeout`.
template <class T>
awaitable<Result<T>> with_timeout(awaitable<Result<T>> op, Clock::duration limit, Error on_timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(use_nothrow));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return fail(std::move(on_timeout));
}

// The same, failing with `label` over the runtime's time-out text.
template <class T>
awaitable<Result<T>> with_timeout(awaitable<Result<T>> op, Clock::duration limit, std::string label) {
  return with_timeout<T>(std::move(op), limit, Error(std::move(label), Error(kDeadlineElapsed, ErrorKind::timed_out)));
}

}  // namespace zorv
