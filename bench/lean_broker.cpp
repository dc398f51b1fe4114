/*
 * Accepts connections on a loopback port and serves each from its own detached thread, which
 * reads, decodes and answers records in order. blast() runs on the caller's thread, writes to the
 * newest connection and sleeps on changed_ until the serving thread has counted enough
 * acknowledgements. mutex_ guards the state shared between threads, including a connection's acks
 * and ended; the connection's write_mutex guards its socket writes and sealing. The detached
 * threads use this object without owning it, so it must live until the process ends.
 */
#include "lean_broker.hpp"

#include <boost/asio/write.hpp>
#include <cstring>
#include <thread>

#include "core/crypto/primitives.hpp"
#include "core/protocol/record.hpp"
#include "core/protocol/session_crypto.hpp"
#include "support/scripted_broker.hpp"

namespace zorv::bench {

using namespace zorv::test;
using boost::asio::ip::tcp;

namespace {

// One stream record through the core's encoder; aborts on a failure (never expected here).
Bytes encode(std::uint8_t type, const json& header, std::span<const std::uint8_t> payload, SessionCrypto* seal) {
  // `type` must be a code that record_type_from_code knows, since its result is dereferenced
  // unchecked.
  auto bytes = encode_record(kStreamMagic, *record_type_from_code(type), header, payload, seal, kDefaultLimits);
  if (!bytes) throw std::runtime_error("encode failed: " + bytes.error().text());
  return std::move(*bytes);
}

// Carries no payload because the Broker has no use for one; a protected payload is opened only to
// verify the record.
struct Decoded {
  std::uint8_t type = 0;
  json header;
};

// One whole record (prefix, header, payload, tag) through the core's reader steps.
Result<Decoded> decode(std::span<const std::uint8_t> record, SessionCrypto* open) {
  // Expects exactly one complete record, which serve() ensures by buffering the full size first.
  // The header is parsed before opening because open() needs it.
  const auto prefix = parse_prefix(record.first<kPrefixSize>());
  auto header = parse_header(record.subspan(kPrefixSize, prefix.header_length));
  if (!header) return fail(std::move(header.error()));
  if (prefix.flags == 1) {
    if (open == nullptr) return fail("protected record before the key");
    const std::size_t payload_at = kPrefixSize + prefix.header_length;
    Bytes payload(record.begin() + payload_at, record.begin() + payload_at + prefix.payload_length);
    auto opened = open->open(record.first(payload_at), *header, payload,
                                record.subspan(payload_at + prefix.payload_length).first<kTagSize>());
    if (!opened) return fail(std::move(opened.error()));
  }
  return Decoded{prefix.type, std::move(*header)};
}

}  // namespace

// Shared by the serving thread, current_ and a running blast(), so it outlives its replacement by
// a newer connection for as long as one of them still uses it.
struct LeanBroker::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::mutex write_mutex;                // one writer at a time, sequence numbers in order
  std::optional<SessionCrypto> sealing;  // the Broker's records, once the key is agreed
  std::optional<SessionCrypto> opening;  // the client's records (reader thread only)
  std::size_t acks = 0;                  // under LeanBroker::mutex_
  bool ended = false;                    // under LeanBroker::mutex_
  std::uint64_t topic_sequence = 0;      // blast thread only

  // Encodes and writes records under the write lock.
  bool write(std::uint8_t type, const json& header) {
    // Encoding is inside the lock as well, so records reach the socket in the order in which they
    // were sealed, even while blast() is writing. A false result ends the serving loop.
    std::lock_guard lk(write_mutex);
    Bytes bytes = encode(type, header, {}, sealing ? &*sealing : nullptr);
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(bytes), ec);
    return !ec;
  }
};

// Port 0 lets the system choose a free port, which is then read back for port(). The accept thread
// starts last because serving threads read the static keys without a lock.
LeanBroker::LeanBroker() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  auto k = random_bytes(32);
  std::copy(k.begin(), k.end(), static_private_.begin());
  auto pub = crypto::x25519_public_key(static_private_);
  if (!pub) throw std::runtime_error("x25519 public key failed");
  static_public_ = b64url(*pub);
  std::thread([this] { accept_loop(); }).detach();
}

// The benchmark process ends with _Exit; the detached threads end with it.
LeanBroker::~LeanBroker() = default;

void LeanBroker::set_aes_only(bool on) {
  std::lock_guard lk(mutex_);
  aes_only_ = on;
}

std::string LeanBroker::errors() const {
  std::lock_guard lk(mutex_);
  return errors_;
}

// The newest connection replaces current_, while older ones go on being served by their own
// threads. It is published before serving starts, so a client that has finished its handshake is
// visible to blast(). Calls on the sockets are blocking, so io_ is never run.
void LeanBroker::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true));
    auto c = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lk(mutex_);
      current_ = c;
    }
    std::thread([this, c] { serve(c); }).detach();
  }
}

void LeanBroker::serve(std::shared_ptr<Connection> c) {
  Bytes buffer(1 << 17);
  std::size_t begin = 0, end = 0;
  // Makes n contiguous bytes available from `begin`, or returns false once the connection fails or
  // ends. Data moves to the front only if the request would run past the buffer: at begin 100000,
  // a need for 40000 exceeds 131072. One read may bring in several records, which later calls find
  // already buffered.
  auto fill = [&](std::size_t n) {
    while (end - begin < n) {
      if (begin + n > buffer.size()) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
      }
      boost::system::error_code ec;
      const std::size_t got = c->socket.read_some(boost::asio::buffer(buffer.data() + end, buffer.size() - end), ec);
      if (ec) return false;
      end += got;
    }
    return true;
  };
  auto error = [&](const std::string& what) {
    std::lock_guard lk(mutex_);
    errors_ += what + "\n";
  };

  for (;;) {
    if (!fill(wire::PREFIX)) break;
    const WirePrefix p = read_prefix(std::span(buffer.data() + begin, wire::PREFIX));
    // Must come before the second fill(): these limits keep a whole record well below the buffer's
    // 131072 bytes, so it fits once moved to the front.
    if (p.magic != wire::STREAM || p.header_length > 1024 || p.payload_length > 65536) {
      error("bad record prefix");
      break;
    }
    const std::size_t size = wire::PREFIX + p.body();
    if (!fill(size)) break;
    auto parsed = decode(std::span<const std::uint8_t>(buffer.data() + begin, size), c->opening ? &*c->opening : nullptr);
    // The decoded header owns its data, so the buffer space can be released before the answer is
    // written.
    begin += size;
    if (begin == end) begin = end = 0;
    if (!parsed) {
      error(parsed.error().text());
      break;
    }
    const Decoded& r = *parsed;
    // Copies the request's id, if it has one, so that the client can match the answer to its
    // request.
    auto answer = [&](std::uint8_t type, json header) {
      if (r.header.is_object() && r.header.contains("requestId")) header["requestId"] = r.header["requestId"];
      return c->write(type, header);
    };
    bool ok = true;
    switch (r.type) {
      case wire::HELLO: {
        bool aes = false;
        {
          std::lock_guard lk(mutex_);
          aes = aes_only_;
        }
        ok = answer(wire::HELLO_ACK, aes ? aes_only_policy(static_public_) : policy(false, false));
        break;
      }
      case wire::KEY_REQUEST: {
        const json& h = r.header;
        auto pub = h.value("clientKeyAgreementPublicKey", json()).is_string()
                       ? b64url_decode(h["clientKeyAgreementPublicKey"].get<std::string>())
                       : std::nullopt;
        auto salt = h.value("clientKeyAgreementSalt", json()).is_string()
                        ? b64url_decode(h["clientKeyAgreementSalt"].get<std::string>())
                        : std::nullopt;
        // The length check has to precede the fixed 32-byte span built over the key below.
        if (!pub || pub->size() != 32 || !salt) {
          error("KEY_REQUEST without key agreement data");
          ok = false;
          break;
        }
        auto key = aes_only_session_key(static_private_, std::span<const std::uint8_t, 32>(pub->data(), 32), *salt);
        if (!key) {
          error("key agreement failed");
          ok = false;
          break;
        }
        auto prefix = [] {
          auto b = random_bytes(4);
          return Prefix4{b[0], b[1], b[2], b[3]};
        };
        const Prefix4 client = prefix(), server = prefix();
        json k = json::object();
        k["mode"] = "x25519-hkdf-sha256";
        k["brokerStaticPublicKey"] = static_public_;
        k["clientPrefix"] = b64url(client);
        k["serverPrefix"] = b64url(server);
        k["udpClientPrefix"] = b64url(prefix());
        k["udpServerPrefix"] = b64url(prefix());
        k["udpAssociationToken"] = "udp-lean";
        ok = answer(wire::KEY, std::move(k));
        // KEY has gone out by now, unprotected, because `sealing` was still empty. The lock cannot
        // be taken earlier: write() takes the same non-recursive mutex. error() may lock mutex_
        // while this one is held, so never acquire them in the opposite order.
        std::lock_guard lk(c->write_mutex);
        // One object per direction: the reader thread can open records without a lock while
        // sealing stays under write_mutex.
        auto sealing = SessionCrypto::create(*key, server, client, false);
        auto opening = SessionCrypto::create(*key, server, client, false);
        if (!sealing || !opening) {
          error("session protection failed");
          ok = false;
          break;
        }
        c->sealing.emplace(std::move(*sealing));
        c->opening.emplace(std::move(*opening));
        break;
      }
      case wire::AUTH: {
        json h = json::object();
        h["connectionId"] = "conn-lean";
        h["udpAssociationToken"] = "udp-lean";
        ok = answer(wire::AUTH_OK, std::move(h));
        break;
      }
      case wire::SUBSCRIBE: ok = answer(wire::SUB_ACK, json::object()); break;
      case wire::PUBLISH: ok = answer(wire::PUB_ACK, json::object()); break;
      case wire::PING: ok = answer(wire::PONG, json::object()); break;
      // Acknowledgements are only counted, not matched to messages; blast() compares the total
      // with its target.
      case wire::MSG_ACK: {
        std::lock_guard lk(mutex_);
        ++c->acks;
        changed_.notify_all();
        break;
      }
      case wire::CLOSE: ok = false; break;
      default: break;
    }
    if (!ok) break;
  }
  // Reached on end of stream, a bad record, CLOSE or a failed write. Setting `ended` and notifying
  // wakes a waiting blast(), which would otherwise sit out its whole limit.
  boost::system::error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_both, ignored);
  std::lock_guard lk(mutex_);
  c->ended = true;
  changed_.notify_all();
}

bool LeanBroker::blast(std::size_t n, std::chrono::seconds limit) {
  std::shared_ptr<Connection> c;
  std::size_t target = 0;
  {
    std::lock_guard lk(mutex_);
    c = current_;
    if (!c || c->ended) return false;
    // The count runs for the life of the connection, so the goal is relative: with 1000 already
    // counted and n = 500, it waits for 1500.
    target = c->acks + n;
  }
  constexpr std::size_t kBatch = 256;
  const Bytes payload(64, 'x');
  for (std::size_t sent = 0; sent < n;) {
    // Locked per batch, so the serving thread can slip answers in between. For n = 1000 the
    // batches hold 256, 256, 256 and 232 records, each sent with one write.
    std::lock_guard lk(c->write_mutex);
    Bytes batch;
    for (std::size_t i = 0; i < kBatch && sent < n; ++i, ++sent) {
      json h = json::object();
      h["subscriptionId"] = "s1";
      h["topic"] = "bench/topic";
      h["topicSequence"] = ++c->topic_sequence;
      Bytes record = encode(wire::MESSAGE, h, payload, c->sealing ? &*c->sealing : nullptr);
      batch.insert(batch.end(), record.begin(), record.end());
    }
    boost::system::error_code ec;
    boost::asio::write(c->socket, boost::asio::buffer(batch), ec);
    if (ec) return false;
  }
  std::unique_lock lk(mutex_);
  // The wait also ends when the connection does, hence the second test: a connection that closed
  // after the last acknowledgement still counts as success. The limit covers only this wait, not
  // the writing.
  return changed_.wait_for(lk, limit, [&] { return c->acks >= target || c->ended; }) && c->acks >= target;
}

}  // namespace zorv::bench
