/*
 * Turns records into bytes and back over one blocking TCP connection. Sending encodes a record and
 * passes it to send_bytes, which tests also use directly for malformed input. Receiving takes the
 * fixed-size prefix first, checks it, and then reads the body whose size it gives. Write errors
 * are not reported, so a caller notices a lost connection on its next read. Checking for the
 * peer's close throws away whatever is still unread, so it belongs after the last receive.
 */
#include "raw_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>

namespace zorv::devbroker::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The socket is built on context_, which is declared before it in the class and so is constructed
// first and destroyed last.
RawClient::RawClient(std::uint16_t port) : socket_(context_) {
  boost::system::error_code ec;
  socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) throw std::runtime_error("connect failed: " + ec.message());
  timeval limit{10, 0};
  setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void RawClient::send(RecordType type, const json& header, const std::string& payload) {
  auto bytes = encode_record(kStreamMagic, type, header,
                             std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), nullptr,
                             kDefaultLimits);
  if (!bytes) throw std::runtime_error("encode failed: " + bytes.error().text());
  send_bytes(*bytes);
}

void RawClient::send_bytes(const std::vector<std::uint8_t>& bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
}

void RawClient::shut_down_sending() {
  boost::system::error_code ec;
  // Only the sending direction is shut, so answers can still be received afterwards.
  socket_.shutdown(tcp::socket::shutdown_send, ec);
}

bool RawClient::read_exact(std::uint8_t* out, std::size_t n) {
  boost::system::error_code ec;
  // asio::read goes on until all n bytes have arrived, so a stream that ends part-way counts as a
  // failure and not as a short result.
  asio::read(socket_, asio::buffer(out, n), ec);
  return !ec;
}

std::optional<Record> RawClient::receive() {
  std::array<std::uint8_t, kPrefixSize> prefix_bytes{};
  if (!read_exact(prefix_bytes.data(), prefix_bytes.size())) return std::nullopt;
  auto prefix = parse_prefix(prefix_bytes);
  // The check comes before the body is allocated, so the lengths in the prefix are already within
  // the limits. Records with flags set are given up on, since this client holds no key to open
  // them.
  if (!check_stream_prefix(prefix, kStreamMagic, kDefaultLimits) || prefix.flags != 0) return std::nullopt;
  std::vector<std::uint8_t> body(prefix.body_size());
  if (!read_exact(body.data(), body.size())) return std::nullopt;
  auto header = parse_header(std::span(body.data(), prefix.header_length));
  if (!header) return std::nullopt;
  Record r;
  r.record_type = static_cast<RecordType>(prefix.type);
  r.header = std::move(*header);
  // The body is the header followed by the payload: with a 20-byte header and a 25-byte body, the
  // payload is the last 5 bytes.
  r.payload.assign(body.begin() + prefix.header_length, body.end());
  r.header_bytes = prefix.header_length;
  r.wire_bytes = kPrefixSize + body.size();
  return r;
}

bool RawClient::closed_by_peer() {
  std::array<std::uint8_t, 4096> sink{};
  for (;;) {
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(sink), ec);
    // A reset counts as closed too: TCP may send one instead of a normal end when the peer closes
    // with input still unread.
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    if (ec) return false;  // the read timed out: still open
  }
}

bool RawClient::log_in(const std::string& client_id, const std::string& username, const std::string& password) {
  send(RecordType::hello, json{{"requestEncryption", true}, {"requestId", "h1"}, {"supportedVersion", 1}});
  auto ack = receive();
  if (!ack || ack->record_type != RecordType::hello_ack) return false;
  send(RecordType::auth, json{{"clientId", client_id}, {"password", password}, {"requestId", "a1"}, {"username", username}});
  auto ok = receive();
  return ok && ok->record_type == RecordType::auth_ok;
}

}  // namespace zorv::devbroker::test
