#pragma once
// One live Broker session, shared by the application state, the commands that use it and
// its session reader. All stream I/O of a session runs on the session's strand.
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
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
#include "core/session/stream.hpp"

namespace zorv {

inline constexpr auto kRequestTimeout = std::chrono::seconds(10);

// The UDP association of one session.
struct UdpConnection {
  std::string token;
  std::shared_ptr<asio::ip::udp::socket> socket;
  Guarded<std::optional<SessionCrypto>> send_crypto;
  Guarded<std::optional<SessionCrypto>> receive_crypto;
  bool bound = false;
};

// The read half handed to the session reader: the stream and the buffer that the
// handshake already read into.
struct ReadHalf {
  std::shared_ptr<Stream> stream;
  std::unique_ptr<RecordReader<Stream>> reader;
};

class Connection {
 public:
  Connection(asio::any_io_executor executor, std::shared_ptr<Stream> stream);

  ConnectionSettings settings;
  std::string connection_id;
  std::string credential_fingerprint;
  std::optional<std::string> udp_association_token;
  std::optional<std::string> local_address;
  std::string remote_address;
  PublisherHandle publisher;
  MonitorHandle monitor;

  // A strand over the io_context's own executor type: small enough for any_io_executor's
  // inline storage, so that the executor copies every coroutine step makes do not allocate.
  using Strand = asio::strand<asio::io_context::executor_type>;
  Strand strand;
  std::shared_ptr<Stream> stream;  // the write half; the reader holds the same stream
  AsyncMutex writer;
  Bytes queued;  // encoded records not yet written, in `seq` order; guarded by `writer`
  Guarded<std::optional<SessionCrypto>> send_crypto;
  Guarded<std::optional<SessionCrypto>> receive_crypto;
  Guarded<std::unordered_map<std::string, OneshotSender<Record>>> pending;
  Guarded<std::shared_ptr<UdpConnection>> udp;
  Guarded<std::optional<SessionMaterial>> session_material;

  // The settings' "{host}:{port}", made once when the session is set up.
  std::string remote() const { return remote_address; }

  // Writes one record under the writer and sending-protection locks, then logs it. With
  // `may_wait` (the reader's acknowledgements while more records are already buffered) the
  // encoded record may instead wait in `queued` for the next write or flush_queued(), so that
  // a burst of acknowledgements reaches the socket in one write.
  awaitable<Status> send(RecordType type, json header, Bytes payload, bool may_wait = false);
  // Writes the records waiting in `queued`, if any.
  awaitable<Status> flush_queued();
  // Sends a record with a fresh requestId and waits up to 10 s for its answer.
  awaitable<Result<Record>> request(RecordType type, json header, Bytes payload);
  // Sends CLOSE (failures ignored), drops the UDP association and the key material.
  awaitable<void> close();

 private:
  // True when `executor` is this session's strand (the caller already runs there).
  bool on_strand(const asio::any_io_executor& executor) const;
  awaitable<Status> send_on_strand(RecordType type, json header, Bytes payload, bool may_wait);
  awaitable<Status> flush_on_strand();
};

// The session reader: reads every record until the stream fails, then ends the session.
awaitable<void> read_loop(AppHandle app, ReadHalf read_half, std::shared_ptr<Connection> connection);

// The answer type expected for a request type, if it is one.
std::optional<RecordType> expected_answer(RecordType request);

}  // namespace zorv
