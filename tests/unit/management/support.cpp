/*
 * Loads the management vectors once per process and supplies the byte conversions and loopback
 * sockets that the tests build on.
 */
#include "support.hpp"

#include <boost/asio/write.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/paths.hpp"

namespace zorv::test {

const json& management_vectors() {
  static const json vectors = [] {
    std::ifstream in(test_data_path("zorv-vectors.json"));
    if (!in) throw std::runtime_error("cannot open zorv-vectors.json");
    return json::parse(in).at("management");
  }();
  return vectors;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string to_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

SocketPair connected_pair(asio::io_context& io) {
  using asio::ip::tcp;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket near(io);
  // The listening socket's backlog completes this blocking connect before accept() runs, so one
  // thread can make both ends.
  near.connect(acceptor.local_endpoint());
  tcp::socket far = acceptor.accept();
  return {std::move(near), std::move(far)};
}

// `bytes` is taken by value so that the coroutine frame owns the buffer while the write is
// suspended; `socket` must outlive the task.
awaitable<void> send_and_close(asio::ip::tcp::socket& socket, Bytes bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), use_nothrow);
  socket.close();
}

}  // namespace zorv::test
