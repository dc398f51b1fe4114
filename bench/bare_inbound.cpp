/*
 * Connects to a Broker on the loopback interface, completes the handshake and a subscription, then
 * acknowledges messages from a thread of its own. The constructor works on the caller's thread,
 * one blocking request and answer at a time; start() then hands the same socket and protection to
 * run(). The two phases do not overlap, so the protection needs no lock. run() handles raw bytes
 * and builds an acknowledgement by copying text out of the message's header.
 */
#include "bare_inbound.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/crypto/primitives.hpp"
#include "support/broker_wire.hpp"

namespace zorv::bench {

using namespace zorv::test;
using boost::asio::ip::tcp;

namespace {

constexpr std::size_t kMaxRecord = wire::PREFIX + 1024 + 65536 + wire::TAG;

// Two exact reads, the fixed prefix and then the body length it announces. Nothing beyond the
// record is consumed, so messages that follow the last handshake answer are still in the socket
// for run().
Bytes read_one(tcp::socket& socket) {
  Bytes record(wire::PREFIX);
  boost::asio::read(socket, boost::asio::buffer(record));
  const WirePrefix p = read_prefix(record);
  record.resize(wire::PREFIX + p.body());
  boost::asio::read(socket, boost::asio::buffer(record.data() + wire::PREFIX, p.body()));
  return record;
}

Prefix4 prefix_of(const json& header, const char* key) {
  auto bytes = b64url_decode(header.value(key, std::string()));
  if (!bytes || bytes->size() != 4) throw std::runtime_error(std::string("KEY without ") + key);
  return Prefix4{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
}

// Writes 11 bytes at `at`, 16-bit values high byte first: a header length of 300 is stored as 1,
// 44. The length must fit in 16 bits.
void put_prefix(std::uint8_t* at, std::uint8_t type, bool sealed, std::size_t header_length) {
  at[0] = wire::STREAM >> 8;
  at[1] = wire::STREAM & 0xff;
  at[2] = 1;
  at[3] = type;
  at[4] = sealed ? 1 : 0;
  at[5] = static_cast<std::uint8_t>(header_length >> 8);
  at[6] = static_cast<std::uint8_t>(header_length);
  std::memset(at + 7, 0, 4);  // no payload
}

// The number after `{"seq":` at the start of a sealed record's header.
std::uint64_t leading_seq(std::string_view header, std::size_t& after) {
  // Matches the text instead of parsing JSON, so seq has to be the first member. For
  // `{"seq":42,"topic":…` the digits start at index 7, the result is 42 and `after` is 9, the
  // comma.
  constexpr std::string_view lead = R"({"seq":)";
  if (header.substr(0, lead.size()) != lead) throw std::runtime_error("sealed record without a leading seq");
  std::uint64_t seq = 0;
  std::size_t i = lead.size();
  while (i < header.size() && header[i] >= '0' && header[i] <= '9') seq = seq * 10 + (header[i++] - '0');
  after = i;
  return seq;
}

}  // namespace

struct BareInbound::State {
  boost::asio::io_context io;
  tcp::socket socket{io};
  // Empty in a plain session. The constructor fills it only after KEY has arrived, so HELLO and
  // KEY_REQUEST travel unprotected and later records are sealed.
  std::optional<PeerProtection> protection;
  std::thread thread;

  // One request of the handshake and its answer (records in between are skipped).
  WireRecord exchange(std::uint8_t type, json header, std::uint8_t answer) {
    // One fixed id is enough because a single request is outstanding at a time; the answer is
    // recognised by its record type.
    header["requestId"] = "bare";
    Bytes bytes = encode_wire(wire::STREAM, type, std::move(header), {}, protection ? &*protection : nullptr);
    boost::asio::write(socket, boost::asio::buffer(bytes));
    for (;;) {
      Bytes record = read_one(socket);
      Parsed parsed = decode_wire(record, wire::STREAM, protection ? &*protection : nullptr);
      if (!parsed.record) throw std::runtime_error("bad answer: " + parsed.error);
      if (parsed.record->type == answer) return std::move(*parsed.record);
    }
  }

  void run() {
    Bytes in(2 * kMaxRecord);
    Bytes out;
    out.reserve(1 << 16);
    std::size_t begin = 0, end = 0;
    for (;;) {
      boost::system::error_code ec;
      end += socket.read_some(boost::asio::buffer(in.data() + end, in.size() - end), ec);
      if (ec) return;
      out.clear();
      while (end - begin >= wire::PREFIX) {
        std::uint8_t* record = in.data() + begin;
        const WirePrefix p = read_prefix(std::span(record, wire::PREFIX));
        const std::size_t size = wire::PREFIX + p.body();
        // An incomplete record stays in the buffer with `begin` at its prefix, and is looked at
        // again after the next read.
        if (end - begin < size) break;
        begin += size;
        if (p.type != wire::MESSAGE) continue;
        const std::string_view header(reinterpret_cast<const char*>(record + wire::PREFIX), p.header_length);
        if (!protection) {
          // The acknowledgement's header is the message's own: subscription, topic, sequence.
          const std::size_t at = out.size();
          // `at` is an offset because resize may move the buffer; the write address is taken only
          // afterwards.
          out.resize(at + wire::PREFIX + header.size());
          put_prefix(out.data() + at, wire::MSG_ACK, false, header.size());
          std::memcpy(out.data() + at + wire::PREFIX, header.data(), header.size());
          continue;
        }
        std::size_t after = 0;
        const std::uint64_t seq = leading_seq(header, after);
        std::uint8_t* payload = record + wire::PREFIX + p.header_length;
        const std::string error =
            protection->open(seq, std::span(record, wire::PREFIX + p.header_length), std::span(payload, p.payload_length),
                             std::span<const std::uint8_t, 16>(payload + p.payload_length, 16));
        if (!error.empty()) throw std::runtime_error("bare inbound: " + error);
        // {"seq":OWN followed by the message's members after its own seq.
        const std::string own = R"({"seq":)" + std::to_string(protection->take_send_sequence());
        // Only the number changes: with 7 as the own sequence, `{"seq":42,"topic":"t"}` is
        // answered with `{"seq":7` followed by `,"topic":"t"}`.
        const std::string_view rest = header.substr(after);
        const std::size_t header_length = own.size() + rest.size();
        const std::size_t at = out.size();
        out.resize(at + wire::PREFIX + header_length + wire::TAG);
        std::uint8_t* ack = out.data() + at;
        put_prefix(ack, wire::MSG_ACK, true, header_length);
        std::memcpy(ack + wire::PREFIX, own.data(), own.size());
        std::memcpy(ack + wire::PREFIX + own.size(), rest.data(), rest.size());
        // The sequence number was already taken for the header text, so sealing uses that same
        // number, one below the next. Prefix and header must be in place first, as they are an
        // input to the tag.
        const auto tag = protection->seal(protection->next_send() - 1,
                                          std::span<const std::uint8_t>(ack, wire::PREFIX + header_length), {});
        std::memcpy(ack + wire::PREFIX + header_length, tag.data(), tag.size());
      }
      // Keeps at least kMaxRecord bytes free behind `end` for the next read. An empty buffer just
      // rewinds; a partial record is moved to the front only when space runs short, which keeps
      // copying rare.
      if (begin == end) {
        begin = end = 0;
      } else if (in.size() - end < kMaxRecord) {
        std::memmove(in.data(), in.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      if (!out.empty()) {
        boost::asio::write(socket, boost::asio::buffer(out), ec);
        if (ec) return;
      }
    }
  }
};

BareInbound::BareInbound(std::uint16_t port, bool protect, const std::string& broker_public_key)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.socket.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  s.socket.set_option(tcp::no_delay(true));
  s.exchange(wire::HELLO, json::object(), wire::HELLO_ACK);
  if (protect) {
    const Bytes own = random_bytes(32);
    std::array<std::uint8_t, 32> own_private{};
    std::copy(own.begin(), own.end(), own_private.begin());
    auto own_public = crypto::x25519_public_key(own_private);
    auto broker = b64url_decode(broker_public_key);
    if (!own_public || !broker || broker->size() != 32) throw std::runtime_error("bare inbound: key agreement");
    const Bytes salt = random_bytes(32);
    json request = json::object();
    request["clientKeyAgreementPublicKey"] = b64url(*own_public);
    request["clientKeyAgreementSalt"] = b64url(salt);
    WireRecord key = s.exchange(wire::KEY_REQUEST, std::move(request), wire::KEY);
    // Derived from the own private key, the Broker key given by the caller and the salt just sent;
    // KEY itself contributes only the two prefixes.
    auto session_key = aes_only_session_key(own_private, std::span<const std::uint8_t, 32>(broker->data(), 32), salt);
    if (!session_key) throw std::runtime_error("bare inbound: session key");
    s.protection.emplace(*session_key, prefix_of(key.header, "clientPrefix"), prefix_of(key.header, "serverPrefix"));
  }
  json auth = json::object();
  auth["clientId"] = "bare";
  auth["username"] = "bare";
  auth["password"] = "bare";
  s.exchange(wire::AUTH, std::move(auth), wire::AUTH_OK);
  json subscribe = json::object();
  subscribe["filter"] = "bench/#";
  subscribe["from"] = "latest";
  subscribe["workerId"] = "bare";
  s.exchange(wire::SUBSCRIBE, std::move(subscribe), wire::SUB_ACK);
}

// Call at most once: assigning over a running thread terminates the process. The raw State pointer
// stays valid because the destructor joins before state_ is released.
void BareInbound::start() {
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

// The shutdown makes run()'s blocking read fail, so it returns and the join can finish. The thread
// is not joinable if start() was never called.
BareInbound::~BareInbound() {
  boost::system::error_code ignored;
  state_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace zorv::bench
