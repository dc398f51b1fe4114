#pragma once
// One stream connection on the Broker's side, from the first byte to the close: optional
// TLS, the handshake (HELLO, key agreement or in-TLS KEY, AUTH), then requests, deliveries
// and acknowledgements. Everything of a session runs on its own strand. Output goes through
// one bounded queue that a single writer drains in order, so protected records reach the wire
// in the order of their sequence numbers; a peer that does not read is disconnected once the
// queue exceeds its bound.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/protocol/record.hpp"
#include "core/protocol/stream.hpp"
#include "tools/devbroker/broker_context.hpp"

namespace zorv::devbroker {

// The string member `key` of a record header, or null when it is missing or not a string.
const std::string* string_member(const json& header, const char* key);

class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  // Takes over an accepted socket and starts serving it (or closes it when the Broker is at
  // its connection bound).
  static void start(BrokerContext& ctx, asio::ip::tcp::socket socket);

  StreamSession(BrokerContext& ctx, Strand strand, asio::ip::tcp::socket socket, std::string label);
  ~StreamSession();

 private:
  enum class Phase { hello, key_agreement, auth, tls_key, open, refused };

  struct OutRecord {
    RecordType type;
    json header;
    Payload payload;
  };
  struct InstallProtection {
    SessionCrypto crypto;
  };
  struct CloseMarker {
    std::string reason;
  };
  using OutItem = std::variant<OutRecord, ReplayCursor, InstallProtection, CloseMarker>;

  struct LocalSubscription {
    std::uint64_t handle = 0;
    std::string filter;
    std::string worker_id;
  };

  // Lifecycle (stream_session.cpp).
  awaitable<void> run();
  awaitable<bool> open_stream();
  awaitable<void> write_loop();
  awaitable<void> watchdog();
  awaitable<Status> write_record(RecordType type, json header, std::span<const std::uint8_t> payload);
  void close(const std::string& reason);  // on the strand
  void request_close(std::string reason);  // from anywhere
  void enqueue(OutItem item, std::size_t weight);
  void finish_after_output(std::string reason);
  void deliver(Delivery delivery);
  // Removes the messages and replays still queued for a subscription that has ended.
  void drop_queued(const std::string& subscription_id);
  void reply(RecordType type, const json& request, json header = json::object());
  void refuse(const json& request, const std::string& code, const std::string& message);

  // Handshake (session_handshake.cpp).
  awaitable<void> handle_handshake(Record& record);
  void on_hello(const Record& record);
  void on_aes_only_key_request(const Record& record);
  awaitable<void> on_auth(Record& record);
  void on_tls_key_request(const Record& record);
  void install_protection(const SessionMaterial& material);
  void register_udp(const SessionMaterial* material, const std::string& token);

  // Conversation (session_conversation.cpp).
  void handle_open(const Record& record);
  void on_publish(const Record& record);
  void on_subscribe(const Record& record);
  void on_unsubscribe(const Record& record);
  void on_message_ack(const Record& record);

  BrokerContext& ctx_;
  Strand strand_;
  Stream stream_;
  std::string label_;
  std::optional<std::uint64_t> registry_id_;

  Phase phase_ = Phase::hello;
  bool closed_ = false;
  bool reading_ = true;
  std::optional<std::string> write_failure_;  // why the writer stopped; the reader finishes the session
  bool aes_only_ = false;
  bool protection_required_ = false;
  Clock::time_point deadline_;
  asio::steady_timer watchdog_timer_;
  asio::steady_timer wake_;

  // Queue weight of a record beside its payload, and of a pending replay.
  static constexpr std::size_t kRecordWeight = 256;
  static constexpr std::size_t kCursorWeight = 64;

  std::deque<std::pair<OutItem, std::size_t>> queue_;  // item and its weight
  std::size_t queued_bytes_ = 0;
  std::optional<SessionCrypto> send_crypto_;     // used by the writer only
  std::optional<SessionCrypto> receive_crypto_;  // used by the reader only
  std::optional<SessionMaterial> pending_material_;  // AES-only: issued before AUTH

  std::optional<Principal> principal_;
  std::string principal_key_;
  std::string connection_id_;
  std::shared_ptr<UdpAssociation> udp_;
  std::map<std::string, LocalSubscription> subscriptions_;
};

}  // namespace zorv::devbroker
