#pragma once
// Runs one coroutine to completion on an io_context and hands back its value, so that
// unit tests can call asynchronous operations like plain functions.
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/base/async.hpp"

namespace zorv::test {

namespace detail {
template <class T>
awaitable<void> store(awaitable<T> op, std::optional<T>& out) {
  out.emplace(co_await std::move(op));
}
inline awaitable<void> store(awaitable<void> op, std::optional<bool>& out) {
  co_await std::move(op);
  out.emplace(true);
}
inline void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}
}  // namespace detail

template <class T>
T run(asio::io_context& context, awaitable<T> op) {
  std::conditional_t<std::is_void_v<T>, std::optional<bool>, std::optional<T>> out;
  asio::co_spawn(context, detail::store(std::move(op), out), detail::rethrow);
  context.restart();
  context.run();
  if (!out) throw std::logic_error("the coroutine did not finish");
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

template <class T>
T run(awaitable<T> op) {
  asio::io_context context;
  return run(context, std::move(op));
}

}  // namespace zorv::test
