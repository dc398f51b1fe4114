#pragma once
// A blocking ZORV/1 stream client without protection, for driving the Broker record by
// record: the handshake, exact repeats of a request, and malformed bytes. Every read gives up
// after 10 seconds.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/record.hpp"

namespace zorv::devbroker::test {

class RawClient {
 public:
  // Connects to 127.0.0.1:port; throws when that fails.
  explicit RawClient(std::uint16_t port);

  void send(RecordType type, const json& header, const std::string& payload = {});
  void send_bytes(const std::vector<std::uint8_t>& bytes);
  // Ends the client's sending side (the Broker reads end of stream).
  void shut_down_sending();
  // The next record; nothing when the stream ended, failed or stayed silent for 10 seconds.
  std::optional<Record> receive();
  // True when the Broker closed the stream (possibly after records that are skipped).
  bool closed_by_peer();

  // HELLO and AUTH with these credentials; false when anything but HELLO_ACK, AUTH_OK came.
  bool log_in(const std::string& client_id, const std::string& username, const std::string& password);

 private:
  bool read_exact(std::uint8_t* out, std::size_t n);

  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace zorv::devbroker::test
