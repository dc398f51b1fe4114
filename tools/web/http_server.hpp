#pragma once
// zorv-web's HTTP/1.1 server on the loopback interface: the page's three files and
// POST /invoke, which runs a command and answers {"ok": result} or {"error": "..."}.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "core/session/commands.hpp"

namespace zorv::web {

struct ServerLimits {
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_connections = 64;
  Clock::duration idle_timeout = std::chrono::seconds(30);  // waiting for a request, or for its body
  Clock::duration write_timeout = std::chrono::seconds(30);
};

class HttpServer {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port) and serves on `executor` until
  // stop(). Fails when the port cannot be bound or a page file cannot be inflated.
  static Result<std::shared_ptr<HttpServer>> start(asio::any_io_executor executor, std::uint16_t port, AppHandle app,
                                                   std::string token, ServerLimits limits = {});

  std::uint16_t port() const;
  // The address to open, with the token in its fragment.
  std::string url() const;
  // Stops accepting; connections already open end with their requests.
  void stop();

  struct State;
  explicit HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorv::web
