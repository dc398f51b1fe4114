#pragma once
// One live Broker session, shared by the application state, the commands that use it and
// its session reader. All stream I/O of a session runs on the session's strand.
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/async_mutex.hpp"
#include "core/base/oneshot.hpp"
#include "core/base/synchronized.hpp"
#include "core/diagnostics/monitor.hpp"
#include "core/protocol/connection_settings.hpp"
#include "core/protocol/key_material.hpp"
#include "core/protocol/record.hpp"
#include "core/protocol/record_reader.hpp"
#include "core/session/app_state.hpp"
#include "core/session/subscriptions.hpp"
#include "core/protocol/stream.hpp"

namespace zorv {

inline constexpr auto kRequestTimeout = std::chrono::seconds(10);
// Every write on the session's stream finishes within this time or ends the session.
inline constexpr auto kWriteTimeout = std::chrono::seconds(10);
// How long close() lets its CLOSE record wait for the stream before it closes the socket.
inline constexpr auto kCloseTimeout = std::chrono::seconds(1);

// The session's end when a write does not finish in time.
inline constexpr const char* kWriteTimedOut = "write to the Broker timed out after 10 seconds";
// The session's end when close() could not write its CLOSE record in time.
inline constexpr const char* kCloseTimedOut = "write CLOSE to the Broker timed out after 1 second";

// The UDP association of one session. Stored only once bound and never changed after; its
// protection states are used only under the session's UDP exchange lock (and, before it is
// stored, by the bind that built it).
struct UdpConnection {
  std::string token;
  std::shared_ptr<asio::ip::udp::socket> socket;
  std::optional<SessionCrypto> send_crypto;
  std::optional<SessionCrypto> receive_crypto;
  bool bound = false;
};

// The read half handed to the session reader: the stream, the buffer that the handshake
// already read into, and the protection of received records (used by the reader only).
struct ReadHalf {
  std::shared_ptr<Stream> stream;
  std::unique_ptr<BufferedReader<Stream>> reader;
  std::optional<SessionCrypto> protection;
};

// Locks of a session, and what each is for:
// - `writer_` (AsyncMutex): the one writer. Held from encoding a record to logging it, so that
//   records reach the wire whole and in `seq` order, and monitor entries follow that order; a
//   stalled write holds it at most kWriteTimeout. Guards `queued_` and `send_crypto_`, which
//   are used on the strand only. Writers wait on each other by design, in the order they asked.
// - `udp_exchange_` (AsyncMutex): UDP pings go one after another; held across one exchange
//   (which has time limits of its own) and by a bind while it stores its association.
// - Everything else that changes after set-up (pending requests, the UDP association, the key
//   material, the subscription list, the reason the session ended) is a Synchronized value:
//   read or changed in one short step under a plain mutex, never held across a suspension,
//   reached only through the methods below.
// - `closing_` (atomic): close() runs once.
// Received records are the reader's alone (ReadHalf), and publishes are put in order by the
// publisher's own `in_flight` lock (app_state.hpp), not here.
// The settings, identifiers, addresses and handles above `strand` are set once when the
// session is set up, before it is shared, and only read afterwards.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::any_io_executor executor, std::shared_ptr<Stream> stream);

  ConnectionSettings settings;
  std::string connection_id;
  std::string credential_fingerprint;
  // What every event of this session says about it; set when the session is set up.
  std::shared_ptr<const EventIdentity> identity;
  std::optional<std::string> udp_association_token;
  std::optional<std::string> local_address;
  std::string remote_address;
  PublisherHandle publisher;
  MonitorHandle monitor;
  // Whether records are sent protected; fixed when the session is set up, so that status
  // queries need not wait for the writer, which a stalled write holds.
  bool encrypted = false;

  // A strand over the io_context's own executor type: small enough for any_io_executor's
  // inline storage, so that the executor copies every coroutine step makes do not allocate.
  using Strand = asio::strand<asio::io_context::executor_type>;
  Strand strand;
  std::shared_ptr<Stream> stream;  // the write half; the reader holds the same stream

  // Set-up, before the session is shared: the protection of records sent (which also sets
  // `encrypted`) and the key material that a UDP association is built from.
  void install_protection(std::optional<SessionCrypto> sending, std::optional<SessionMaterial> material);

  // The settings' "{host}:{port}", made once when the session is set up.
  std::string remote() const { return remote_address; }

  // Writes one record under the writer lock, then logs it. With `may_wait` (the reader's
  // acknowledgements while more records are already buffered) the encoded record may instead
  // wait in the write queue for the next write or flush_queued(), so that a burst of
  // acknowledgements reaches the socket in one write.
  awaitable<Status> send(RecordType type, json header, Bytes payload, bool may_wait = false);
  // Sends the MSG_ACK of a delivered message, queued as send() does with `may_wait`.
  awaitable<Status> send_ack(MessageAck ack, bool may_wait = false);
  // The reader's steady path, on the strand: appends the MSG_ACK to the write queue without
  // suspending and answers its monitor entry, which the caller logs; flush_queued() writes it
  // (at once when queue_full()). nullopt when the writer is busy: send_ack() then waits for it.
  std::optional<Result<MonitorEntry>> queue_ack(const MessageAck& ack, std::uint64_t at = 0);
  // The reader's burst path (several buffered messages handled at once): the writer held across
  // the burst, so that each acknowledgement joins the write queue without taking the lock
  // again. Owns no lock while the writer is busy or once the session has ended from this side.
  // On the strand only.
  AsyncMutex::Guard try_hold_writer();
  // Under a writer held by try_hold_writer(): appends the MSG_ACK to the write queue and answers
  // its encoded bytes (valid until the queue next changes). Errors: append_msg_ack()'s.
  Result<std::span<const std::uint8_t>> append_held_ack(std::string_view subscription_id, std::string_view topic,
                                                        std::uint64_t topic_sequence);
  // True when the records waiting in the write queue should be written now.
  bool queue_full() const;
  // Writes the records waiting in the write queue, if any.
  awaitable<Status> flush_queued();
  // Returns once the write in progress, if any, has finished and logged its record (the reader
  // waits so before it logs an answer, which then never precedes its request's entry).
  awaitable<void> writes_logged();
  // Sends a record with a fresh requestId and waits up to 10 s for its answer.
  awaitable<Result<Record>> request(RecordType type, json header, Bytes payload);
  // Sends CLOSE (failures ignored), drops the UDP association and the key material. Never
  // waits for a stalled stream: when the CLOSE cannot be written within kCloseTimeout the
  // socket is closed instead. Only the first call does anything.
  awaitable<void> close();

  // Ends the session from this side because its stream can no longer be trusted to move (a
  // write that did not finish in time): records `reason`, closes the socket so that the reader
  // stops with `reason`, and fails every write and waiting request from then on. Thread-safe;
  // only the first reason is kept.
  void end_session(Error reason);
  // The reason given to end_session(), if it was called.
  std::optional<Error> failure() const;

  // Request correlation. An entry exists from before its request's record is written until the
  // answer is handed over or the request gives up; registering an id again replaces (and
  // closes) the earlier entry.
  void register_request(const std::string& id, OneshotSender<Record> sender);
  // Removes the entry and answers its sending end, if the id is registered (the reader).
  std::optional<OneshotSender<Record>> take_request(const std::string& id);
  // Removes the entry, if it is still there (the request, in every outcome).
  void forget_request(const std::string& id);
  // How many requests are waiting for an answer.
  std::size_t pending_requests() const;

  // The bound UDP association, or null.
  std::shared_ptr<UdpConnection> udp_association() const;
  // Stores a bound association, replacing one stored meanwhile. Waits for a ping in progress
  // on the earlier association to finish first.
  awaitable<void> set_udp_association(std::shared_ptr<UdpConnection> association);
  // Runs `exchange` with UDP pings of this session one after another, the association stored
  // when its turn came (null when none is) as its argument.
  awaitable<Status> udp_exchange(awaitable<Status> (*exchange)(Connection&, std::shared_ptr<UdpConnection>));

  // A copy of the session's key material, absent for an unprotected session or after close().
  std::optional<SessionMaterial> session_material() const;

  // The subscriptions this session holds on the Broker, oldest first.
  void add_subscription(ActiveSubscription subscription);
  void remove_subscription(const std::string& subscription_id);
  ActiveSubscriptions subscriptions_snapshot() const;

 private:
  // True when `executor` is this session's strand (the caller already runs there).
  bool on_strand(const asio::any_io_executor& executor) const;
  awaitable<Status> send_on_strand(RecordType type, json header, Bytes payload, bool may_wait);
  awaitable<Status> flush_on_strand();
  awaitable<Status> send_ack_on_strand(MessageAck ack, bool may_wait);
  // Under `writer_`: appends the MSG_ACK to `queued_` and answers its monitor entry.
  Result<MonitorEntry> append_ack_locked(const MessageAck& ack, std::uint64_t at = 0);
  // Writes under `writer_` with the write deadline; on the strand.
  awaitable<Status> write_on_strand(std::span<const std::uint8_t> bytes);
  void end_session_on_strand(Error reason);
  // Stores `association` and answers the one it replaces, which goes outside the lock.
  std::shared_ptr<UdpConnection> swap_udp_association(std::shared_ptr<UdpConnection> association);
  void drop_session_material();

  // The one writer and what it guards (strand only).
  AsyncMutex writer_;
  Bytes queued_;  // encoded records not yet written, in `seq` order
  std::optional<SessionCrypto> send_crypto_;  // protection of records sent
  asio::steady_timer write_deadline_;
  std::uint64_t write_epoch_ = 0;  // which write the armed deadline belongs to

  AsyncMutex udp_exchange_;
  Synchronized<std::shared_ptr<UdpConnection>> udp_;
  Synchronized<std::unordered_map<std::string, OneshotSender<Record>>> pending_;
  Synchronized<std::optional<SessionMaterial>> session_material_;
  Synchronized<ActiveSubscriptions> subscriptions_;
  Synchronized<std::optional<Error>> failure_;
  std::atomic<bool> closing_{false};
};

// The session reader: reads every record until the stream fails, then ends the session.
awaitable<void> read_loop(AppHandle app, ReadHalf read_half, std::shared_ptr<Connection> connection);

// The answer type expected for a request type, if it is one.
std::optional<RecordType> expected_answer(RecordType request);

}  // namespace zorv
