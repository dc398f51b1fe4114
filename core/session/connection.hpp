#pragma once
// One live Broker session, shared by the application state, the commands that use it and
// its session reader. All stream I/O of a session runs on the session's strand.
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/async_mutex.hpp"
#include "core/base/oneshot.hpp"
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

// The UDP association of one session.
struct UdpConnection {
  std::string token;
  std::shared_ptr<asio::ip::udp::socket> socket;
  Guarded<std::optional<SessionCrypto>> send_crypto;
  Guarded<std::optional<SessionCrypto>> receive_crypto;
  bool bound = false;
};

// The read half handed to the session reader: the stream, the buffer that the handshake
// already read into, and the protection of received records (used by the reader only).
struct ReadHalf {
  std::shared_ptr<Stream> stream;
  std::unique_ptr<BufferedReader<Stream>> reader;
  std::optional<SessionCrypto> protection;
};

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
  // queries need not wait for the sending-protection lock, which a write holds.
  bool encrypted = false;

  // A strand over the io_context's own executor type: small enough for any_io_executor's
  // inline storage, so that the executor copies every coroutine step makes do not allocate.
  using Strand = asio::strand<asio::io_context::executor_type>;
  Strand strand;
  std::shared_ptr<Stream> stream;  // the write half; the reader holds the same stream
  AsyncMutex writer;
  Bytes queued;  // encoded records not yet written, in `seq` order; guarded by `writer`
  std::optional<SessionCrypto> send_crypto;  // protection of records sent; guarded by `writer`
  Guarded<std::unordered_map<std::string, OneshotSender<Record>>> pending;
  Guarded<std::shared_ptr<UdpConnection>> udp;  // held only briefly, never across the network
  // UDP pings of this session go one after another: held across one exchange (which has time
  // limits of its own) and by a bind that stores its association.
  AsyncMutex udp_exchange;
  Guarded<std::optional<SessionMaterial>> session_material;
  // Held only to read or change the list, never across the network.
  Guarded<ActiveSubscriptions> subscriptions;

  // The settings' "{host}:{port}", made once when the session is set up.
  std::string remote() const { return remote_address; }

  // Writes one record under the writer and sending-protection locks, then logs it. With
  // `may_wait` (the reader's acknowledgements while more records are already buffered) the
  // encoded record may instead wait in `queued` for the next write or flush_queued(), so that
  // a burst of acknowledgements reaches the socket in one write.
  awaitable<Status> send(RecordType type, json header, Bytes payload, bool may_wait = false);
  // Sends the MSG_ACK of a delivered message, queued as send() does with `may_wait`.
  awaitable<Status> send_ack(MessageAck ack, bool may_wait = false);
  // The reader's steady path, on the strand: appends the MSG_ACK to `queued` without
  // suspending and answers its monitor entry, which the caller logs; flush_queued() writes it
  // (at once when queue_full()). nullopt when the writer is busy: send_ack() then waits for it.
  std::optional<Result<MonitorEntry>> queue_ack(const MessageAck& ack);
  // True when the records waiting in `queued` should be written now.
  bool queue_full() const;
  // Writes the records waiting in `queued`, if any.
  awaitable<Status> flush_queued();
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

 private:
  // True when `executor` is this session's strand (the caller already runs there).
  bool on_strand(const asio::any_io_executor& executor) const;
  awaitable<Status> send_on_strand(RecordType type, json header, Bytes payload, bool may_wait);
  awaitable<Status> flush_on_strand();
  awaitable<Status> send_ack_on_strand(MessageAck ack, bool may_wait);
  // Under `writer`: appends the MSG_ACK to `queued` and answers its monitor entry.
  Result<MonitorEntry> append_ack_locked(const MessageAck& ack);
  // Writes under `writer` with the write deadline; on the strand.
  awaitable<Status> write_on_strand(std::span<const std::uint8_t> bytes);
  void end_session_on_strand(Error reason);
  awaitable<void> drop_pending();

  asio::steady_timer write_deadline_;
  std::uint64_t write_epoch_ = 0;  // strand only: which write the armed deadline belongs to
  std::atomic<bool> closing_{false};
  mutable std::mutex failure_mutex_;
  std::optional<Error> failure_;
};

// The session reader: reads every record until the stream fails, then ends the session.
awaitable<void> read_loop(AppHandle app, ReadHalf read_half, std::shared_ptr<Connection> connection);

// The answer type expected for a request type, if it is one.
std::optional<RecordType> expected_answer(RecordType request);

}  // namespace zorv
