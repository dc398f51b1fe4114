#pragma once
// The UDP endpoint beside the stream port. Sessions register an association under their
// token; a UDP_BIND with that token binds the sender's address, and PING from that address
// is answered with PONG. In a protected session datagrams must be protected (window mode,
// UDP client prefix in, UDP server prefix out); anything else is dropped without an answer.
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "core/base/async.hpp"
#include "core/protocol/session_crypto.hpp"

namespace zorv::devbroker {

struct UdpAssociation {
  std::string token;
  std::string label;  // the owning connection, for the log
  std::optional<SessionCrypto> send;
  std::optional<SessionCrypto> receive;
  std::optional<asio::ip::udp::endpoint> peer;  // set by UDP_BIND
};

class UdpService {
 public:
  explicit UdpService(asio::ip::udp::socket socket) : socket_(std::move(socket)) {}

  // Associations are only touched by serve() once added.
  void add(std::shared_ptr<UdpAssociation> association);
  void remove(const std::string& token);

  // Receives and answers datagrams until stop().
  awaitable<void> serve();
  void stop();

 private:
  awaitable<void> handle(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& from);
  std::shared_ptr<UdpAssociation> find(const std::string& token);

  asio::ip::udp::socket socket_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<UdpAssociation>> associations_;
};

}  // namespace zorv::devbroker
