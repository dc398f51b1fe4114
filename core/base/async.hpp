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

// Runs `op` with a deadline. On expiry `op` is cancelled and the result is an error whose
// message is `label` with the runtime's time-out text as its cause.
template <class T>
awaitable<Result<T>> with_timeout(awaitable<Result<T>> op, Clock::duration limit, std::string label) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(use_nothrow));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return fail(Error(std::move(label), io_error(asio::error::timed_out)));
}

}  // namespace zorv
