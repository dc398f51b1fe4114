#pragma once
// A scripted ZORV Broker on 127.0.0.1 for integration tests and benchmarks: a stream listener
// (plain TCP or TLS 1.3) and a UDP endpoint on the same port, run by its own thread.
//
// By default it plays a well-behaved Broker: HELLO_ACK with the scripted policy, KEY for the
// AES-only agreement (with its own X25519 static key) or inside TLS, AUTH_OK, PUB_ACK, SUB_ACK,
// PONG, UDP_BIND_ACK and UDP PONG. A test changes any of that through the script, injects
// records or raw bytes at any moment, and reads back everything the client sent, decoded by
// the Broker's own wire code (broker_wire.hpp) and checked as it arrives: layout, compact
// sorted headers, strictly increasing `seq` from 1 and the AES-GCM tag.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "broker_wire.hpp"
#include "test_certificates.hpp"

namespace zorv::test {

// A record the client sent, as the Broker read it.
struct Received {
  std::size_t connection = 0;  // 1-based stream connection; for UDP the session the token names (0: none)
  bool udp = false;
  WireRecord record;

  std::uint8_t type() const { return record.type; }
  const json& header() const { return record.header; }
  // The requestId the record carries, or "".
  std::string request_id() const;
};

// One thing the Broker does.
struct Reply {
  enum class Kind { record, bytes, close } kind = Kind::record;
  std::uint8_t type = 0;
  json header = json::object();
  Bytes payload;
  bool plain = false;          // unprotected even when the session is protected
  bool protect_after = false;  // protect both directions from the next record on
  Bytes raw;

  static Reply record(std::uint8_t type, json header = json::object(), Bytes payload = {});
  static Reply bytes(Bytes raw);
  // Closes the stream once everything queued before it was written.
  static Reply close();
};
using Replies = std::vector<Reply>;
using Handler = std::function<std::optional<Replies>(const Received&)>;

// An answer carrying the requestId of `to`.
Reply answer(const Received& to, std::uint8_t type, json header = json::object(), Bytes payload = {});

// HELLO_ACK policies.
json policy(bool tls_required, bool encryption_required);
json aes_only_policy(const std::string& broker_public_key);

struct BrokerScript {
  std::optional<CertificatePair> tls;  // TLS 1.3 with this certificate; nullopt: plain TCP
  json hello_ack = policy(false, false);
  // The AUTH answer: AUTH_ERROR with `auth_error` when set, else AUTH_OK with `auth_ok`, by
  // default {"connectionId":"conn-N","udpAssociationToken":"udp-N"} for connection N.
  std::optional<json> auth_ok;
  std::optional<json> auth_error;
  // Changes the KEY header (either mode) before it is sent.
  std::function<void(json&)> edit_key;
  // Asked first for every stream record / datagram; nullopt means the default answer.
  Handler on_record;
  Handler on_datagram;
  // The X25519 static private key of an AES-only Broker; generated when absent.
  std::optional<std::array<std::uint8_t, 32>> static_private_key;
  // Keep every record (tests) or only count them (benchmarks).
  bool keep_records = true;
  // Once set, the Broker reads nothing more from its stream connections after the record it
  // is reading (a Broker that no longer keeps up); it still writes what it is asked to.
  bool stop_reading = false;
};

class ScriptedBroker {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr Duration kWait = std::chrono::seconds(15);

  explicit ScriptedBroker(BrokerScript script = {});
  ~ScriptedBroker();
  ScriptedBroker(const ScriptedBroker&) = delete;
  ScriptedBroker& operator=(const ScriptedBroker&) = delete;

  std::uint16_t port() const { return port_; }
  // The static X25519 public key, base64url (what an AES-only HELLO_ACK advertises).
  const std::string& static_public_key() const { return static_public_; }

  // Changes the script; later records see the change.
  void script(const std::function<void(BrokerScript&)>& edit);

  // Queues records on stream connection `connection` (0: the newest) and waits until they
  // are queued (or, with `written`, handed to the socket). Protected sessions seal them.
  void send(Replies replies, std::size_t connection = 0, bool written = false);
  void send(Reply reply, std::size_t connection = 0) { send(Replies{std::move(reply)}, connection); }

  std::vector<Received> received() const;
  std::vector<Received> received(std::uint8_t type, bool udp = false) const;
  std::size_t count(std::uint8_t type) const;
  // Every check that failed on the Broker's side (empty for a well-behaved client).
  std::vector<std::string> errors() const;
  std::size_t connections() const;
  // True once the client closed (or broke) stream connection `connection`.
  bool ended(std::size_t connection) const;

  // Wait at most `limit`; false on expiry.
  bool wait_until(const std::function<bool()>& condition, Duration limit = kWait) const;
  // Waits for `n` records of `type` and answers all of them so far (fewer on expiry).
  std::vector<Received> wait_for(std::uint8_t type, std::size_t n = 1, bool udp = false, Duration limit = kWait) const;
  bool wait_count(std::uint8_t type, std::size_t n, Duration limit = kWait) const;
  bool wait_connections(std::size_t n, Duration limit = kWait) const;
  bool wait_ended(std::size_t connection, Duration limit = kWait) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::string static_public_;
};

}  // namespace zorv::test
