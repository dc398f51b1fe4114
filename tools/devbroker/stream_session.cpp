/*
 * Serves a stream connection with three coroutines on one strand: run reads records and dispatches
 * them by phase, write_loop drains the output queue, and watchdog closes the session once
 * deadline_ has passed. Replies and live deliveries enter the queue through enqueue, which wakes
 * the writer. The coroutines share closed_ and look at it again after suspending, since another
 * may have closed the session meanwhile. close sets it once, then shuts the stream and cancels the
 * timers so that all three can finish. Each holds a shared pointer, which keeps the session alive
 * while it runs.
 */
#include "tools/devbroker/stream_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/protocol/record_reader.hpp"
#include "core/base/runtime.hpp"
#include "tools/devbroker/log.hpp"

namespace zorv::devbroker {

namespace {
using tcp = asio::ip::tcp;

// Messages taken from the retention per step of a replay.
constexpr std::size_t kReplayBatch = 32;
// How long a session that is being closed may take to flush what it still has to say.
constexpr auto kFlushLimit = std::chrono::seconds(10);

std::string peer_text(const tcp::socket& socket) {
  error_code ec;
  auto e = socket.remote_endpoint(ec);
  if (ec) return "unknown peer";
  return e.address().to_string() + ":" + std::to_string(e.port());
}

// Headers are built outside coroutines: GCC 12 mishandles initializer lists in coroutine frames.
json gap_header(const ReplayCursor& cursor, const Gap& gap) {
  return json{{"subscriptionId", cursor.subscription_id},
              {"topic", cursor.topic},
              {"earliestSequence", gap.earliest},
              {"latestSequence", gap.latest}};
}
json message_header(const std::string& subscription_id, const std::string& topic, const StoredMessage& m) {
  return json{{"subscriptionId", subscription_id},
              {"topic", topic},
              {"topicSequence", m.sequence},
              {"publishedAt", m.published_at_ms}};
}

void spawn_on(StreamSession::Strand strand, awaitable<void> task, std::string label) {
  spawn_detached(strand, std::move(task), std::move(label) + " task", &log_task_failure);
}
}  // namespace

void StreamSession::start(BrokerContext& ctx, tcp::socket socket) {
  const std::string label = "stream#" + std::to_string(ctx.next_connection++) + " " + peer_text(socket);
  auto strand = asio::make_strand(asio::any_io_executor(socket.get_executor()));
  auto session = std::make_shared<StreamSession>(ctx, strand, std::move(socket), label);
  std::weak_ptr<StreamSession> weak = session;
  // The registry gets only a weak pointer, so its entry does not keep a finished session alive.
  // request_close posts to the strand, which keeps this callback from blocking whoever calls it.
  auto id = ctx.sessions.admit([weak](std::string reason) {
    if (auto s = weak.lock()) s->request_close(std::move(reason));
  });
  if (!id) {
    log_line(label + " refused: connection limit reached");
    // No coroutine is running and there is no registry entry or subscription to undo, so the flag
    // and the stream are all that need closing.
    session->closed_ = true;
    session->stream_.close();
    return;
  }
  session->registry_id_ = *id;
  log_line(label + " accepted");
  spawn_on(strand, session->run(), label);
}

StreamSession::StreamSession(BrokerContext& ctx, Strand strand, tcp::socket socket, std::string label)
    : ctx_(ctx),
      strand_(std::move(strand)),
      stream_(std::move(socket)),
      label_(std::move(label)),
      watchdog_timer_(strand_),
      wake_(strand_) {}

StreamSession::~StreamSession() = default;

awaitable<void> StreamSession::run() {
  auto self = shared_from_this();
  // Must be set before the watchdog starts, which arms its timer from it. The wait for the first
  // byte and the TLS handshake count against this allowance too.
  deadline_ = Clock::now() + ctx_.options.handshake_timeout;
  spawn_on(strand_, self->watchdog(), label_);
  if (!co_await open_stream()) co_return;
  // Started only after open_stream, so that no record is written before the choice between TLS and
  // plain is settled.
  spawn_on(strand_, self->write_loop(), label_);

  BufferedReader<Stream> reader(stream_);
  while (reading_ && !closed_) {
    auto record = co_await read_record(reader, kStreamMagic, receive_crypto_ ? &*receive_crypto_ : nullptr,
                                       kDefaultLimits);
    if (closed_) break;
    if (!record) {
      close("read ended: " + record.error().message());
      break;
    }
    // Once receive_crypto_ is set, a plain record ends the session before any handler sees it, so
    // a peer cannot fall back to unprotected records.
    if (receive_crypto_ && !record->encrypted) {
      close("unprotected " + std::string(record_type_name(record->record_type)) + " after the key exchange");
      break;
    }
    if (phase_ == Phase::open) {
      // Any record received in the open phase, whatever its type, renews the idle allowance.
      deadline_ = Clock::now() + ctx_.options.idle_timeout;
      handle_open(*record);
    } else {
      co_await handle_handshake(*record);
    }
  }
}

awaitable<bool> StreamSession::open_stream() {
  if (!ctx_.tls) co_return true;
  // One port serves both: a TLS connection starts with a handshake record (0x16), a plain
  // ZORV connection with the stream magic.
  std::array<std::uint8_t, 1> first{};
  // Peeking leaves the byte in the socket, so the TLS handshake or the record reader still sees
  // the stream from its start.
  auto [ec, n] = co_await stream_.socket().async_receive(asio::buffer(first), tcp::socket::message_peek, use_nothrow);
  if (closed_) co_return false;
  if (ec || n == 0) {
    close("ended before the first byte");
    co_return false;
  }
  if (first[0] != 0x16) co_return true;
  stream_.start_tls(*ctx_.tls);
  auto [hec] = co_await stream_.tls()->async_handshake(asio::ssl::stream_base::server, use_nothrow);
  if (closed_) co_return false;
  if (hec) {
    close("TLS handshake failed: " + hec.message());
    co_return false;
  }
  log_line(label_ + " TLS 1.3 established");
  co_return true;
}

awaitable<void> StreamSession::watchdog() {
  auto self = shared_from_this();
  while (!closed_) {
    // Moving deadline_ later needs no cancel: the timer fires at the old time, finds the deadline
    // not reached and is armed again. With an idle timeout of 60 s and a record at 50 s, it wakes
    // at 60 s and then sleeps until 110 s. Moving it nearer does need a cancel, or the wait would
    // run on to the old time.
    watchdog_timer_.expires_at(deadline_);
    co_await watchdog_timer_.async_wait(use_nothrow);
    if (closed_) break;
    if (Clock::now() >= deadline_) close(phase_ == Phase::open ? "idle timeout" : "handshake timeout");
  }
}

// A failure to encode is returned the same way as a failure to write, so write_loop handles both
// alike.
awaitable<Status> StreamSession::write_record(RecordType type, json header, std::span<const std::uint8_t> payload) {
  auto bytes = encode_record(kStreamMagic, type, std::move(header), payload, send_crypto_ ? &*send_crypto_ : nullptr,
                             kDefaultLimits);
  if (!bytes) co_return fail(std::move(bytes).error());
  co_return co_await stream_.write_all(*bytes);
}

awaitable<void> StreamSession::write_loop() {
  auto self = shared_from_this();
  while (!closed_) {
    if (queue_.empty()) {
      // Sleeps until a cancel. No wake-up is lost between the empty check and the wait, because
      // everything that queues items runs on this strand.
      wake_.expires_at(Clock::time_point::max());
      co_await wake_.async_wait(use_nothrow);
      continue;
    }
    auto [item, weight] = std::move(queue_.front());
    queue_.pop_front();
    // The weight is released before the write, so the bound covers waiting items and not the one
    // being written.
    queued_bytes_ -= weight;

    Status written;
    if (auto* record = std::get_if<OutRecord>(&item)) {
      std::span<const std::uint8_t> payload;
      if (record->payload) payload = *record->payload;
      written = co_await write_record(record->type, std::move(record->header), payload);
    } else if (auto* cursor = std::get_if<ReplayCursor>(&item)) {
      // An unfinished cursor returns to the queue before any write suspends, so drop_queued can
      // find it if the subscription ends meanwhile. One batch per turn also keeps the whole replay
      // from being held in memory at once.
      auto batch = ctx_.hub.replay(*cursor, kReplayBatch);
      if (!cursor->done()) {
        // Back to the front: what was queued meanwhile stays behind the rest of the replay.
        queue_.emplace_front(*cursor, weight);
        queued_bytes_ += weight;
      }
      // The gap goes out ahead of the batch's messages, so the client learns of the missing range
      // before it sees what follows.
      if (batch.gap) {
        written = co_await write_record(RecordType::gap, gap_header(*cursor, *batch.gap), {});
      }
      for (const auto& m : batch.messages) {
        // An UNSUBSCRIBE handled while this batch is written ends it here.
        if (!written || closed_ || !subscriptions_.contains(cursor->subscription_id)) break;
        written = co_await write_record(RecordType::message, message_header(cursor->subscription_id, cursor->topic, m),
                                        m.payload ? std::span<const std::uint8_t>(*m.payload)
                                                  : std::span<const std::uint8_t>());
      }
    } else if (auto* install = std::get_if<InstallProtection>(&item)) {
      // Switching keys as a queue item fixes the boundary: records queued before it go out under
      // the old state, those after it under the new keys.
      send_crypto_ = std::move(install->crypto);
    } else if (auto* marker = std::get_if<CloseMarker>(&item)) {
      close(marker->reason);
      break;
    }
    if (closed_) break;
    if (!written) {
      // The client is gone, but what it sent before it went (its last acknowledgements above
      // all) may still wait unread: the reader takes that and ends the session at the end of
      // the stream, within the flush limit.
      write_failure_ = "write failed: " + written.error().message();
      // With the reader already stopped, nobody else would end the session, so the writer does it
      // here.
      if (!reading_) {
        close(*write_failure_);
        break;
      }
      deadline_ = std::min(deadline_, Clock::now() + kFlushLimit);
      watchdog_timer_.cancel();  // re-armed with the nearer deadline
      break;
    }
  }
}

void StreamSession::enqueue(OutItem item, std::size_t weight) {
  if (closed_) return;
  // Reaching the bound exactly is allowed; only going past it disconnects the peer. The item that
  // would exceed it is not queued.
  if (queued_bytes_ + weight > ctx_.options.max_queued_bytes) {
    close("slow reader: more than " + std::to_string(ctx_.options.max_queued_bytes) + " bytes of output queued");
    return;
  }
  queued_bytes_ += weight;
  queue_.emplace_back(std::move(item), weight);
  wake_.cancel();
}

void StreamSession::finish_after_output(std::string reason) {
  reading_ = false;
  if (closed_) return;
  if (write_failure_) {
    close(*write_failure_);  // nothing more can be written
    return;
  }
  // Queued directly with weight 0, so a full queue cannot turn an orderly end into a slow-reader
  // close. Output queued earlier is written first.
  queue_.emplace_back(CloseMarker{std::move(reason)}, 0);
  wake_.cancel();
  deadline_ = std::min(deadline_, Clock::now() + kFlushLimit);
  watchdog_timer_.cancel();  // re-armed with the nearer deadline
}

void StreamSession::request_close(std::string reason) {
  asio::post(strand_, [self = shared_from_this(), reason = std::move(reason)] { self->close(reason); });
}

// Must run on the strand; other threads go through request_close. Later calls return at once, so
// the first reason is the one logged and the clean-up happens once.
void StreamSession::close(const std::string& reason) {
  if (closed_) return;
  closed_ = true;
  reading_ = false;
  log_line(label_ + " closed: " + log_safe(reason));
  stream_.close();
  wake_.cancel();
  watchdog_timer_.cancel();
  for (auto& [id, sub] : subscriptions_) ctx_.hub.unsubscribe(sub.handle);
  subscriptions_.clear();
  if (udp_ && ctx_.udp) ctx_.udp->remove(udp_->token);
  udp_.reset();
  if (registry_id_) ctx_.sessions.remove(*registry_id_);
}

void StreamSession::drop_queued(const std::string& subscription_id) {
  // Replies, key installation and the close marker stay queued. An item being written has already
  // left the queue, so write_loop checks the subscription itself between replayed messages.
  std::erase_if(queue_, [&](const std::pair<OutItem, std::size_t>& entry) {
    bool ours = false;
    if (const auto* record = std::get_if<OutRecord>(&entry.first)) {
      ours = record->type == RecordType::message && record->header.is_object() &&
             record->header.value("subscriptionId", std::string()) == subscription_id;
    } else if (const auto* cursor = std::get_if<ReplayCursor>(&entry.first)) {
      ours = cursor->subscription_id == subscription_id;
    }
    if (ours) queued_bytes_ -= entry.second;
    return ours;
  });
}

void StreamSession::deliver(Delivery d) {
  // Deliveries posted before an UNSUBSCRIBE arrive after it; they are no longer wanted.
  if (closed_ || phase_ != Phase::open || !subscriptions_.contains(d.subscription_id)) return;
  json header = message_header(d.subscription_id, d.topic, d.message);
  // Read before the payload is moved into the queue item. A 1000-byte message weighs 256 + 1000 =
  // 1256; one without a payload weighs 256.
  const std::size_t size = d.message.payload ? d.message.payload->size() : 0;
  enqueue(OutRecord{RecordType::message, std::move(header), std::move(d.message.payload)}, kRecordWeight + size);
}

void StreamSession::reply(RecordType type, const json& request, json header) {
  if (request.is_object()) {
    auto id = request.find("requestId");
    // Echoed so the client can match the answer to its request. An identifier of 128 bytes is
    // returned, one of 129 is left out, and the reply is sent either way.
    if (id != request.end() && id->is_string() && id->get_ref<const std::string&>().size() <= 128) {
      header["requestId"] = *id;
    }
  }
  enqueue(OutRecord{type, std::move(header), nullptr}, kRecordWeight);
}

void StreamSession::refuse(const json& request, const std::string& code, const std::string& message) {
  reply(RecordType::error, request, json{{"code", code}, {"message", message}});
}

}  // namespace zorv::devbroker
