#pragma once
// Helpers shared by the management tests: the independent vectors, hex, running a coroutine
// to completion on a test's own io_context, and connected loopback sockets.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/base/async.hpp"
#include "core/base/json_args.hpp"
#include "support/hex.hpp"

namespace zorv::test {

using Bytes = std::vector<std::uint8_t>;

// The `management` object of tests/data/zorv-vectors.json.
const json& management_vectors();

Bytes to_bytes(std::string_view text);
std::string to_text(const Bytes& bytes);

// Runs `task` and everything else queued on `io` until all of it has finished.
template <class T>
T run_until_done(asio::io_context& io, awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Two ends of one loopback TCP connection.
struct SocketPair {
  asio::ip::tcp::socket near;
  asio::ip::tcp::socket far;
};
SocketPair connected_pair(asio::io_context& io);

// Writes `bytes` to `socket`, then closes it.
awaitable<void> send_and_close(asio::ip::tcp::socket& socket, Bytes bytes);

}  // namespace zorv::test
