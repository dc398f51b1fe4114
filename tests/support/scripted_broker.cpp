/*
 * Runs a loopback Broker whose answers a test can script, with TCP (optionally TLS) and UDP on one
 * port number, all driven by a single background io thread. Each accepted connection gets a
 * coroutine that reads a record, notes it for the test, asks the script's handler for replies,
 * falls back to built-in answers when there are none, and queues the result for writing one item
 * at a time. Sockets, queues and protection state belong to the io thread. The script, the log,
 * the counters and the error list are shared with the test thread under one mutex. Test calls
 * either read that shared part or post work to the io thread, and waiters sleep until the version
 * counter moves.
 */
#include "scripted_broker.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <future>
#include <set>
#include <stdexcept>

#include "core/base/async.hpp"

namespace zorv::test {

namespace {

using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// What a KEY answer hands out: one session key and a prefix for each direction on each transport.
// It is kept because the protection objects are built later, for TCP once the KEY record is
// encoded and for UDP at the first datagram.
struct Material {
  std::array<std::uint8_t, 32> key{};
  Prefix4 client{}, server{}, udp_client{}, udp_server{};
};

Prefix4 random_prefix() {
  auto b = random_bytes(4);
  return {b[0], b[1], b[2], b[3]};
}

// A close item carries no bytes. It takes its turn in the queue, so the records queued before it
// are written first.
struct Outgoing {
  std::shared_ptr<Bytes> bytes;  // shared with the write in flight, which may outlive the queue
  bool close = false;
};

}  // namespace

// One accepted connection, touched on the io thread only. Exactly one of plain and tls is set, by
// accept_loop. The index starts at 1, so connection 1 owns slot 0 of the shared ended and written
// vectors.
struct PeerConnection {
  std::size_t index = 0;
  std::optional<tcp::socket> plain;
  std::optional<asio::ssl::stream<tcp::socket>> tls;
  std::optional<Material> material;
  std::optional<PeerProtection> protection;
  std::optional<PeerProtection> udp_protection;
  std::set<std::string> tokens;  // UDP association tokens this Broker gave the session
  std::deque<Outgoing> out;
  // True while a write is in flight; it keeps a second async_write from starting on the same
  // stream, which would mix the bytes of two records.
  bool writing = false;
  bool closed = false;
  std::size_t queued = 0;   // items ever queued
  std::size_t written = 0;  // items ever finished (io thread's copy)

  // Closing through this socket works the same with and without TLS, and ends a TLS connection
  // without a close_notify.
  tcp::socket& lowest() { return tls ? tls->next_layer() : *plain; }
};

struct ScriptedBroker::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<asio::ssl::context> tls_context;
  tcp::acceptor acceptor{io};
  udp::socket udp_socket{io};
  std::array<std::uint8_t, 32> static_private{};
  std::string static_public;
  std::vector<std::shared_ptr<PeerConnection>> connections;  // io thread only

  // Guards the members from script down to version. It is not recursive, so code that holds it
  // must not call fail, note or another method that locks it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  BrokerScript script;
  std::vector<Received> log;
  // Keyed by (came over UDP, record type). It is kept even when the script turns off the log of
  // records.
  std::map<std::pair<bool, std::uint8_t>, std::size_t> counts;
  std::vector<std::string> errors;
  std::vector<bool> ended;
  std::vector<std::size_t> written;
  std::uint64_t version = 0;  // bumped on every change that a waiter may look for
  std::thread thread;

  // Called with `mutex` held.
  void bump() {
    ++version;
    changed.notify_all();
  }

  void fail(std::string what) {
    std::lock_guard lk(mutex);
    errors.push_back(std::move(what));
    bump();
  }

  bool stopped_reading() {
    std::lock_guard lk(mutex);
    return script.stop_reading;
  }

  // Returns a copy of the handler so that it runs without the lock and may query the Broker, while
  // the test replaces the script. It runs on the io thread and so must not call send(), which
  // would wait for that same thread. Waiters are woken here, before the handler has run, so seeing
  // a record does not mean that its reply is queued yet.
  Handler note(const Received& r, bool udp) {
    std::lock_guard lk(mutex);
    ++counts[{udp, r.type()}];
    if (script.keep_records) log.push_back(r);
    bump();
    return udp ? script.on_datagram : script.on_record;
  }

  void mark_ended(PeerConnection& c) {
    std::lock_guard lk(mutex);
    ended[c.index - 1] = true;
    bump();
  }

  // --- writing -----------------------------------------------------------------------------

  void enqueue(const std::shared_ptr<PeerConnection>& c, Reply reply) {
    // Records are encoded when they are queued, not when they are written, so the protection in
    // force at this moment applies to them.
    Outgoing o;
    switch (reply.kind) {
      case Reply::Kind::record: {
        // Tokens are picked up here rather than in defaults(), so that those from a handler or
        // from edit_key are known to by_token too. This must come before the header is moved into
        // the encoder.
        if ((reply.type == wire::AUTH_OK || reply.type == wire::KEY) && reply.header.is_object()) {
          if (auto it = reply.header.find("udpAssociationToken"); it != reply.header.end() && it->is_string())
            c->tokens.insert(it->get<std::string>());
        }
        PeerProtection* seal = c->protection && !reply.plain ? &*c->protection : nullptr;
        o.bytes = std::make_shared<Bytes>(encode_wire(wire::STREAM, reply.type, std::move(reply.header), reply.payload, seal));
        // Switching on after encoding leaves the KEY record itself unsealed. With replies {KEY,
        // X}, KEY goes out in the clear and X is sealed. Without material, which only defaults()
        // sets, the request has no effect.
        if (reply.protect_after && c->material)
          c->protection.emplace(c->material->key, c->material->server, c->material->client);
        break;
      }
      case Reply::Kind::bytes: o.bytes = std::make_shared<Bytes>(std::move(reply.raw)); break;
      case Reply::Kind::close: o.close = true; break;
    }
    // Counted before the closed check, and finished at once on a closed connection, so that a
    // send() waiting for this count is not left until its time limit.
    ++c->queued;
    if (c->closed) {
      finished(c, 1);
      return;
    }
    c->out.push_back(std::move(o));
    if (!c->writing) write_next(c);
  }

  // Items dropped by a close count as finished too. The connection's own total belongs to the io
  // thread; the copy in the shared vector is the one that send() reads.
  void finished(const std::shared_ptr<PeerConnection>& c, std::size_t n) {
    c->written += n;
    std::lock_guard lk(mutex);
    written[c->index - 1] = c->written;
    bump();
  }

  // Closes both directions and counts everything still queued as finished. With a close item and
  // two records left in the queue, written rises by 3. The errors are ignored because the client
  // may already be gone. A read pending in serve() then fails, and that is what marks the
  // connection ended.
  void shut(const std::shared_ptr<PeerConnection>& c) {
    error_code ec;
    c->lowest().shutdown(tcp::socket::shutdown_both, ec);
    c->lowest().close(ec);
    c->closed = true;
    const std::size_t dropped = c->out.size();
    c->out.clear();
    c->writing = false;
    finished(c, dropped);
  }

  // Takes the queue one item at a time: the item stays at the front until its write completes, and
  // the completion starts the next one.
  void write_next(const std::shared_ptr<PeerConnection>& c) {
    if (c->out.empty()) {
      c->writing = false;
      return;
    }
    c->writing = true;
    if (c->out.front().close) {
      shut(c);
      return;
    }
    auto bytes = c->out.front().bytes;
    auto done = [this, c, bytes](error_code ec, std::size_t) {
      // shut() may have run during this write. It has then emptied the queue and counted this
      // item, so popping or counting here would be wrong.
      if (c->closed) return;
      c->out.pop_front();
      finished(c, 1);
      // The failed item is already popped and counted, so shut() counts only those behind it.
      if (ec) {
        shut(c);
        return;
      }
      write_next(c);
    };
    auto buffer = asio::buffer(*bytes);
    if (c->tls)
      asio::async_write(*c->tls, buffer, done);
    else
      asio::async_write(*c->plain, buffer, done);
  }

  // --- the Broker's default behaviour ----------------------------------------------------------

  Replies defaults(PeerConnection& c, const Received& r) {
    // The common types are answered without copying the script. Types not listed here get no
    // reply, and the connection stays open.
    switch (r.type()) {
      case wire::PUBLISH: return {answer(r, wire::PUB_ACK)};
      case wire::SUBSCRIBE: return {answer(r, wire::SUB_ACK)};
      case wire::PING: return {answer(r, wire::PONG)};
      case wire::HELLO: case wire::KEY_REQUEST: case wire::AUTH: break;
      default: return {};
    }
    BrokerScript s;
    {
      // Works on a copy, so that edit_key below runs without the lock.
      std::lock_guard lk(mutex);
      s = script;
    }
    const std::string n = std::to_string(c.index);
    switch (r.type()) {
      case wire::HELLO: return {answer(r, wire::HELLO_ACK, s.hello_ack)};
      case wire::KEY_REQUEST: {
        Material m{{}, random_prefix(), random_prefix(), random_prefix(), random_prefix()};
        json key = json::object();
        const json& h = r.header();
        // The client chooses the way the key is made: with this field present both sides derive it
        // and only the Broker's public key is sent; without it a fresh random key is sent in the
        // record.
        if (h.is_object() && h.contains("clientKeyAgreementPublicKey")) {
          auto pub = h["clientKeyAgreementPublicKey"].is_string()
                         ? b64url_decode(h["clientKeyAgreementPublicKey"].get<std::string>())
                         : std::nullopt;
          auto salt = h.value("clientKeyAgreementSalt", json()).is_string()
                          ? b64url_decode(h["clientKeyAgreementSalt"].get<std::string>())
                          : std::nullopt;
          // Key and salt must each decode to exactly 32 bytes, which the fixed-size span below
          // relies on. Otherwise the error is noted and the request goes unanswered.
          if (!pub || pub->size() != 32 || !salt || salt->size() != 32) {
            fail("KEY_REQUEST: malformed key agreement data");
            return {};
          }
          auto derived = aes_only_session_key(static_private, std::span<const std::uint8_t, 32>(pub->data(), 32), *salt);
          if (!derived) {
            fail("KEY_REQUEST: key agreement failed");
            return {};
          }
          m.key = *derived;
          key["mode"] = "x25519-hkdf-sha256";
          key["brokerStaticPublicKey"] = static_public;
        } else {
          auto k = random_bytes(32);
          std::copy(k.begin(), k.end(), m.key.begin());
          key["key"] = b64url(m.key);
        }
        key["clientPrefix"] = b64url(m.client);
        key["serverPrefix"] = b64url(m.server);
        key["udpClientPrefix"] = b64url(m.udp_client);
        key["udpServerPrefix"] = b64url(m.udp_server);
        key["udpAssociationToken"] = "udp-" + n;
        // The edit changes only what the client is told. The material keeps the values made above,
        // so an edited prefix or key makes the two sides disagree. An edited token does take
        // effect, because enqueue() reads it from the final header.
        if (s.edit_key) s.edit_key(key);
        c.material = m;
        Reply reply = answer(r, wire::KEY, std::move(key));
        reply.protect_after = true;
        return {std::move(reply)};
      }
      case wire::AUTH:
        // auth_error wins when both it and auth_ok are set. The default answer repeats the token
        // of the KEY record, "udp-2" for the second connection.
        if (s.auth_error) return {answer(r, wire::AUTH_ERROR, *s.auth_error)};
        return {answer(r, wire::AUTH_OK,
                       s.auth_ok ? *s.auth_ok : json{{"connectionId", "conn-" + n}, {"udpAssociationToken", "udp-" + n}})};
      default: return {};
    }
  }

  // --- reading -----------------------------------------------------------------------------------

  template <class S>
  static awaitable<error_code> read_exact(S& stream, std::span<std::uint8_t> into) {
    // Completes only when the whole span is filled or the stream fails, so an end of stream
    // partway is an error as well.
    auto [ec, n] = co_await asio::async_read(stream, asio::buffer(into.data(), into.size()), use_nothrow);
    (void)n;
    co_return ec;
  }
  static awaitable<error_code> read_exact(PeerConnection& c, std::span<std::uint8_t> into) {
    if (c.tls) co_return co_await read_exact(*c.tls, into);
    co_return co_await read_exact(*c.plain, into);
  }

  awaitable<void> serve(std::shared_ptr<PeerConnection> c) {
    if (c->tls) {
      auto [ec] = co_await c->tls->async_handshake(asio::ssl::stream_base::server, use_nothrow);
      if (ec) {
        fail("connection " + std::to_string(c->index) + ": TLS handshake: " + ec.message());
        c->closed = true;
        mark_ended(*c);
        co_return;
      }
    }
    // The client ending its side is no reason to end ours: the Broker keeps its half open
    // until the script closes it. A record it cannot parse ends the connection.
    bool broken = false;
    for (;;) {
      Bytes bytes(wire::PREFIX);
      // A stream that ends here is a normal end: no error is noted and our half stays open.
      if (co_await read_exact(*c, bytes)) break;
      const WirePrefix p = read_prefix(bytes);
      // The lengths are checked before the buffer grows, so a bogus length cannot cause a huge
      // allocation. A header of 1024 bytes and a payload of 65536 still pass; one byte more in
      // either ends the connection.
      if (p.magic != wire::STREAM || p.version != 1 || p.flags > 1 || p.header_length > 1024 ||
          p.payload_length > 65536) {
        fail("connection " + std::to_string(c->index) + ": bad record prefix " + to_hex(bytes));
        broken = true;
        break;
      }
      bytes.resize(wire::PREFIX + p.body());
      if (co_await read_exact(*c, std::span(bytes).subspan(wire::PREFIX))) {
        fail("connection " + std::to_string(c->index) + ": stream ended inside a record");
        broken = true;
        break;
      }
      // The replies to the previous record were queued before this read, so after a KEY answer the
      // next record is already decoded with protection, even if KEY is still being written.
      Parsed parsed = decode_wire(bytes, wire::STREAM, c->protection ? &*c->protection : nullptr);
      if (!parsed.record) {
        fail("connection " + std::to_string(c->index) + ": " + parsed.error);
        broken = true;
        break;
      }
      Received r{c->index, false, std::move(*parsed.record)};
      Handler handler = note(r, false);
      std::optional<Replies> replies;
      if (handler) replies = handler(r);
      // An empty list from the handler is an answer too: nothing is sent and the defaults do not
      // run.
      if (!replies) replies = defaults(*c, r);
      for (auto& reply : *replies) enqueue(c, std::move(reply));
      // Checked after the replies are queued, so the record that is read last still gets its
      // answer. A read already waiting when the script changes takes one more record first. Such a
      // connection is never marked ended.
      if (stopped_reading()) {
        // Never read again; the connection stays open until the Broker is destroyed.
        asio::steady_timer forever(io, asio::steady_timer::time_point::max());
        co_await forever.async_wait(use_nothrow);
        co_return;
      }
    }
    // Ended means that reading is over, not that the socket is closed: after a normal end by the
    // client, replies can still be sent.
    if (broken && !c->closed) shut(c);
    mark_ended(*c);
  }

  awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      socket.set_option(tcp::no_delay(true));
      auto c = std::make_shared<PeerConnection>();
      c->index = connections.size() + 1;
      if (tls_context)
        c->tls.emplace(std::move(socket), *tls_context);
      else
        c->plain.emplace(std::move(socket));
      // The connection and its slots in the shared vectors must exist before serve() starts, since
      // it indexes them. Adding the connection first also means that a test which sees the new
      // count can send to it.
      connections.push_back(c);
      {
        std::lock_guard lk(mutex);
        ended.push_back(false);
        written.push_back(0);
        bump();
      }
      asio::co_spawn(io, serve(c), asio::detached);
    }
  }

  // Finds the connection by the token in the datagram's header, which is readable before decoding;
  // the key to decode with depends on the connection. Returns null for a short datagram, a header
  // that is not a JSON object, or an unknown token. The search runs from the newest connection, so
  // if 1 and 2 were given the same token, 2 gets the datagram.
  PeerConnection* by_token(std::span<const std::uint8_t> d) {
    if (d.size() < wire::PREFIX) return nullptr;
    const WirePrefix p = read_prefix(d);
    if (d.size() < wire::PREFIX + p.header_length) return nullptr;
    json h = json::parse(d.begin() + wire::PREFIX, d.begin() + wire::PREFIX + p.header_length, nullptr, false);
    if (!h.is_object() || !h.contains("udpAssociationToken") || !h["udpAssociationToken"].is_string()) return nullptr;
    const auto token = h["udpAssociationToken"].get<std::string>();
    for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
      if ((*it)->tokens.count(token)) return it->get();
    }
    return nullptr;
  }

  awaitable<void> serve_udp() {
    // Larger than any UDP datagram can be, so none is cut short.
    Bytes buffer(70000);
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await udp_socket.async_receive_from(asio::buffer(buffer), from, use_nothrow);
      if (ec == asio::error::operation_aborted || !udp_socket.is_open()) co_return;
      if (ec) continue;
      std::span<const std::uint8_t> d(buffer.data(), n);
      PeerConnection* c = by_token(d);
      PeerProtection* protection = nullptr;
      if (c != nullptr && c->material) {
        // Built once from the UDP prefixes and then kept, so its state carries over from one
        // datagram to the next, apart from that of the TCP stream.
        if (!c->udp_protection) c->udp_protection.emplace(c->material->key, c->material->udp_server, c->material->udp_client);
        protection = &*c->udp_protection;
      }
      Parsed parsed = decode_wire(d, wire::DATAGRAM, protection);
      if (!parsed.record) {
        fail("udp: " + parsed.error);
        continue;
      }
      // Index 0 marks a datagram that matched no connection.
      Received r{c != nullptr ? c->index : 0, true, std::move(*parsed.record)};
      Handler handler = note(r, true);
      std::optional<Replies> replies;
      if (handler) replies = handler(r);
      // Unlike the TCP defaults, these answers do not carry the request id back.
      if (!replies) {
        replies = Replies{};
        if (r.type() == wire::UDP_BIND) replies->push_back(Reply::record(wire::UDP_BIND_ACK));
        if (r.type() == wire::PING) replies->push_back(Reply::record(wire::PONG));
      }
      for (auto& reply : *replies) {
        Bytes out;
        if (reply.kind == Reply::Kind::record)
          out = encode_wire(wire::DATAGRAM, reply.type, std::move(reply.header), reply.payload,
                            reply.plain ? nullptr : protection);
        else if (reply.kind == Reply::Kind::bytes)
          out = std::move(reply.raw);
        else
          continue;
        error_code sec;
        udp_socket.send_to(asio::buffer(out), from, 0, sec);
      }
    }
  }

  // Lets the system pick a free TCP port and then tries the same number for UDP. Another program
  // may hold that one, so a failed UDP bind starts over with a new TCP port, up to 50 times.
  // Errors on the TCP side throw at once.
  void bind() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      error_code ec;
      if (acceptor.is_open()) acceptor.close(ec);
      acceptor.open(tcp::v4());
      acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
      acceptor.listen();
      const auto port = acceptor.local_endpoint().port();
      if (udp_socket.is_open()) udp_socket.close(ec);
      udp_socket.open(udp::v4());
      udp_socket.bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
      if (!ec) return;
    }
    throw std::runtime_error("no port free for both TCP and UDP");
  }
};

// --- small helpers ---------------------------------------------------------------------------

std::string Received::request_id() const {
  if (!record.header.is_object()) return "";
  auto it = record.header.find("requestId");
  return it != record.header.end() && it->is_string() ? it->get<std::string>() : "";
}

Reply Reply::record(std::uint8_t type, json header, Bytes payload) {
  Reply r;
  r.type = type;
  r.header = std::move(header);
  r.payload = std::move(payload);
  return r;
}
Reply Reply::bytes(Bytes raw) {
  Reply r;
  r.kind = Kind::bytes;
  r.raw = std::move(raw);
  return r;
}
Reply Reply::close() {
  Reply r;
  r.kind = Kind::close;
  return r;
}

// Copies the request id as it stands, whatever its JSON type, over one already in the header. The
// header must then be an object or null, as a string key on any other JSON value throws.
Reply answer(const Received& to, std::uint8_t type, json header, Bytes payload) {
  if (to.header().is_object() && to.header().contains("requestId")) header["requestId"] = to.header()["requestId"];
  return Reply::record(type, std::move(header), std::move(payload));
}

json policy(bool tls_required, bool encryption_required) {
  return json{{"encryptionRequired", encryption_required}, {"tlsRequired", tls_required}};
}

json aes_only_policy(const std::string& broker_public_key) {
  json p = policy(false, true);
  p["aesOnlyKeyAgreement"] = json{{"brokerStaticPublicKey", broker_public_key}};
  return p;
}

// --- the Broker ------------------------------------------------------------------------------

ScriptedBroker::ScriptedBroker(BrokerScript script) : impl_(std::make_shared<Impl>()) {
  Impl& m = *impl_;
  if (script.static_private_key) {
    m.static_private = *script.static_private_key;
  } else {
    auto k = random_bytes(32);
    std::copy(k.begin(), k.end(), m.static_private.begin());
  }
  auto pub = crypto::x25519_public_key(m.static_private);
  if (!pub) throw std::runtime_error("x25519 public key failed");
  m.static_public = b64url(*pub);
  static_public_ = m.static_public;
  if (script.tls) {
    m.tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(m.tls_context->native_handle(), TLS1_3_VERSION);
    m.tls_context->use_certificate_chain_file(script.tls->certificate);
    m.tls_context->use_private_key_file(script.tls->key, asio::ssl::context::pem);
  }
  m.script = std::move(script);
  // The port is bound and listening before the constructor returns, so a client may connect right
  // away. The thread starts last, which is why the setup above needs no lock.
  m.bind();
  port_ = m.acceptor.local_endpoint().port();
  asio::co_spawn(m.io, m.accept_loop(), asio::detached);
  asio::co_spawn(m.io, m.serve_udp(), asio::detached);
  m.thread = std::thread([&m] { m.io.run(); });
}

ScriptedBroker::~ScriptedBroker() {
  Impl& m = *impl_;
  asio::post(m.io, [&m] {
    error_code ec;
    m.acceptor.close(ec);
    m.udp_socket.close(ec);
    for (auto& c : m.connections) {
      c->lowest().close(ec);
      c->closed = true;
    }
  });
  m.work.reset();
  // Without stop(), the endless timer of a connection that no longer reads could keep run() from
  // returning. The join must come before the Impl goes away, since the handlers hold plain
  // pointers to it.
  m.io.stop();
  m.thread.join();
}

// The edit runs with the lock held, so it must not call this object's other methods. A record
// already noted still uses the handler it was given.
void ScriptedBroker::script(const std::function<void(BrokerScript&)>& edit) {
  std::lock_guard lk(impl_->mutex);
  edit(impl_->script);
}

// Connection 0 means the newest, other numbers count from 1, and an unknown one throws. With
// written set, it waits until these replies are finished: if 5 items were ever queued and 2 are
// added, the target is 7. It also returns, without an error, when the connection has ended or the
// time limit passes.
void ScriptedBroker::send(Replies replies, std::size_t connection, bool written) {
  Impl& m = *impl_;
  std::promise<std::pair<std::size_t, std::size_t>> queued;  // (connection index, queued count)
  auto done = queued.get_future();
  // The promise is captured by reference, which works because done.get() keeps this frame alive
  // until the value is set.
  asio::post(m.io, [&m, &queued, connection, replies = std::move(replies)]() mutable {
    if (m.connections.empty() || connection > m.connections.size()) {
      queued.set_value({0, 0});
      return;
    }
    auto c = connection == 0 ? m.connections.back() : m.connections[connection - 1];
    for (auto& r : replies) m.enqueue(c, std::move(r));
    queued.set_value({c->index, c->queued});
  });
  auto [index, target] = done.get();
  if (index == 0) throw std::runtime_error("no such Broker connection");
  if (!written) return;
  std::unique_lock lk(m.mutex);
  m.changed.wait_for(lk, kWait, [&] { return m.written[index - 1] >= target || m.ended[index - 1]; });
}

std::vector<Received> ScriptedBroker::received() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->log;
}

std::vector<Received> ScriptedBroker::received(std::uint8_t type, bool udp) const {
  std::lock_guard lk(impl_->mutex);
  std::vector<Received> out;
  for (const auto& r : impl_->log) {
    if (r.type() == type && r.udp == udp) out.push_back(r);
  }
  return out;
}

// Counts TCP records only; a PING that came as a datagram is not included.
std::size_t ScriptedBroker::count(std::uint8_t type) const {
  std::lock_guard lk(impl_->mutex);
  auto it = impl_->counts.find({false, type});
  return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<std::string> ScriptedBroker::errors() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->errors;
}

std::size_t ScriptedBroker::connections() const {
  std::lock_guard lk(impl_->mutex);
  // Uses the size of a shared vector because the list of connections itself belongs to the io
  // thread.
  return impl_->ended.size();
}

bool ScriptedBroker::ended(std::size_t connection) const {
  std::lock_guard lk(impl_->mutex);
  // A connection that does not exist yet gives false, so a test can wait for the end of one still
  // to come.
  return connection >= 1 && connection <= impl_->ended.size() && impl_->ended[connection - 1];
}

bool ScriptedBroker::wait_until(const std::function<bool()>& condition, Duration limit) const {
  // The condition may call back into this object, so it runs without the lock held; the
  // version taken before it tells whether anything changed while it ran.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lk(impl_->mutex);
  for (;;) {
    const std::uint64_t seen = impl_->version;
    lk.unlock();
    if (condition()) return true;
    lk.lock();
    // If seen was 7 and a record arrived while the condition ran, the version is now 8 and the
    // wait returns at once, so no change is missed. On timeout the condition gets one last try.
    if (!impl_->changed.wait_until(lk, deadline, [&] { return impl_->version != seen; })) {
      lk.unlock();
      return condition();
    }
  }
}

// Returns what has arrived when the wait is over, which may be fewer than n records after a
// timeout, or more. It reads the log, so with keep_records off only wait_count can see TCP
// records.
std::vector<Received> ScriptedBroker::wait_for(std::uint8_t type, std::size_t n, bool udp, Duration limit) const {
  wait_until([&] { return received(type, udp).size() >= n; }, limit);
  return received(type, udp);
}

bool ScriptedBroker::wait_count(std::uint8_t type, std::size_t n, Duration limit) const {
  return wait_until([&] { return count(type) >= n; }, limit);
}

bool ScriptedBroker::wait_connections(std::size_t n, Duration limit) const {
  return wait_until([&] { return connections() >= n; }, limit);
}

bool ScriptedBroker::wait_ended(std::size_t connection, Duration limit) const {
  return wait_until([&] { return ended(connection); }, limit);
}

}  // namespace zorv::test
