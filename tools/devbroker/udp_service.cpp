/*
 * Receives datagrams on one socket and answers the binds and pings that belong to a registered
 * association. serve() awaits handle() for each datagram before it receives the next, so the
 * shared buffer and an association's peer are used by one datagram at a time. The mutex covers
 * only the token map, which add() and remove() change while serve() looks tokens up. A datagram
 * that handle() cannot match or decode gets no answer.
 */
#include "tools/devbroker/udp_service.hpp"

#include <vector>

#include "core/base/clock.hpp"
#include "core/protocol/record.hpp"
#include "tools/devbroker/log.hpp"

namespace zorv::devbroker {

namespace {
using udp = asio::ip::udp;

// A string requestId short enough to echo.
std::optional<std::string> request_id_of(const json& header) {
  if (!header.is_object()) return std::nullopt;
  auto it = header.find("requestId");
  // The limit counts bytes: an id of 128 is echoed, one of 129 is left out of an answer that is
  // still sent.
  if (it == header.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 128) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

void UdpService::add(std::shared_ptr<UdpAssociation> association) {
  std::lock_guard lk(mutex_);
  // std::move is only a cast, so the token is still read from a live association before the
  // assignment empties it. An association already under that token is replaced.
  associations_[association->token] = std::move(association);
}

void UdpService::remove(const std::string& token) {
  std::lock_guard lk(mutex_);
  associations_.erase(token);
}

std::shared_ptr<UdpAssociation> UdpService::find(const std::string& token) {
  std::lock_guard lk(mutex_);
  auto it = associations_.find(token);
  // The caller gets its own reference, so an association removed while its answer is being sent
  // stays alive until handle() is done.
  return it == associations_.end() ? nullptr : it->second;
}

void UdpService::stop() {
  error_code ignored;
  socket_.close(ignored);
}

awaitable<void> UdpService::serve() {
  // Large enough for any datagram the codec accepts; larger ones are cut and then refused.
  std::vector<std::uint8_t> buffer(kPrefixSize + 1024 + 65536 + kTagSize);
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buffer), from, use_nothrow);
    if (ec == asio::error::operation_aborted || !socket_.is_open()) co_return;
    if (ec) continue;  // e.g. an ICMP error from an earlier answer
    co_await handle(std::span(buffer.data(), n), from);
  }
}

awaitable<void> UdpService::handle(std::span<const std::uint8_t> datagram, const udp::endpoint& from) {
  // The token picks the association whose protection opens the datagram, so the header is
  // read before anything is decrypted; decode_datagram then checks the whole datagram.
  if (datagram.size() < kPrefixSize) co_return;
  auto prefix = parse_prefix(datagram.first<kPrefixSize>());
  // Both checks must precede subspan(), whose behaviour is undefined when the header would run
  // past the datagram's end.
  if (prefix.header_length > kDefaultLimits.header || kPrefixSize + prefix.header_length > datagram.size()) co_return;
  auto header = parse_header(datagram.subspan(kPrefixSize, prefix.header_length));
  if (!header || !header->is_object()) co_return;
  auto token = header->find("udpAssociationToken");
  if (token == header->end() || !token->is_string()) co_return;
  auto association = find(token->get<std::string>());
  if (!association) co_return;

  const bool protected_session = association->receive.has_value();
  if (protected_session != (prefix.flags == 1)) co_return;
  auto record = decode_datagram(datagram, kDatagramMagic, protected_session ? &*association->receive : nullptr,
                                kDefaultLimits);
  if (!record) co_return;

  json answer = json::object();
  RecordType answer_type;
  if (record->record_type == RecordType::udp_bind) {
    // An empty peer differs from every address, so the first bind is logged, and a repeated one
    // only when the address has changed.
    if (association->peer != from) {
      log_line(association->label + " UDP bound to " + from.address().to_string() + ":" + std::to_string(from.port()));
    }
    association->peer = from;
    answer_type = RecordType::udp_bind_ack;
  } else if (record->record_type == RecordType::ping && association->peer == from) {
    answer_type = RecordType::pong;
    auto ts = record->header.find("timestamp");
    // A timestamp of 1700 comes back as 1700; a missing one, -5 or "1700" gets the server's clock
    // instead.
    answer["timestamp"] = ts != record->header.end() && ts->is_number_unsigned() ? ts->get<std::uint64_t>()
                                                                                  : unix_millis();
  } else {
    co_return;
  }
  answer["udpAssociationToken"] = association->token;
  if (auto id = request_id_of(record->header)) answer["requestId"] = *id;

  auto bytes = encode_record(kDatagramMagic, answer_type, std::move(answer), {},
                             association->send ? &*association->send : nullptr, kDefaultLimits);
  if (!bytes) co_return;
  co_await socket_.async_send_to(asio::buffer(*bytes), from, use_nothrow);
}

}  // namespace zorv::devbroker
