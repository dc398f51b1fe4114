// The session reader: one task per session that reads every record the Broker sends.
#include "core/base/clock.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/text.hpp"
#include "core/crypto/base64url.hpp"
#include "core/session/connection.hpp"
#include "core/session/observer.hpp"

namespace zorv {

namespace {

// A header member as compact JSON text for an event detail; the Broker chose it, so it is
// made one line of bounded length.
std::string compact_or_null(const json& header, const char* key) {
  const json* v = json_member(header, key);
  return v == nullptr ? "null" : peer_text(v->dump(-1, ' ', false, json::error_handler_t::replace));
}

// Hands a correlated answer to its waiting request. Returns true when one was waiting.
bool correlate(Connection& c, Record& record) {
  auto id = json_string(record.header, "requestId");
  if (!id) return false;
  auto sender = c.take_request(*id);
  if (!sender) return false;
  sender->send(std::move(record));  // discarded if the request already gave up
  return true;
}

// What the MSG_ACK of a delivered message says, when an acknowledgement is due.
std::optional<MessageAck> ack_for(const HeaderMembers& m) {
  const auto& seq = m.topic_sequence.number;
  if (!m.subscription_id.text || !m.topic.text || !seq || *seq < 1) return std::nullopt;
  return MessageAck{*m.subscription_id.text, *m.topic.text, *seq};
}

// A MSG_ACK that could not be written becomes an "error" event.
awaitable<void> report_unacknowledged(AppHandle app, const Connection& c, const Error& error) {
  auto guard = co_await app->mutex.lock();
  push_event(app->events, event_identity(c),
             {.kind = "error", .detail = "Could not acknowledge message: " + error.message()});
}

// What read_burst() did: how many records it handled, or the error of a record that cannot be
// read, which ends the session.
struct Burst {
  std::size_t handled = 0;
  std::optional<Error> failed;
};

// The prefix of the whole MESSAGE record at the front of the reader's buffer, if it holds one
// whose prefix passes the checks.
std::optional<RecordPrefix> buffered_message(const BufferedReader<Stream>& reader) {
  if (reader.buffered() < kPrefixSize) return std::nullopt;
  const auto prefix = parse_prefix(std::span<const std::uint8_t, kPrefixSize>(reader.data(), kPrefixSize));
  if (prefix.type != static_cast<std::uint8_t>(RecordType::message) ||
      reader.buffered() - kPrefixSize < prefix.body_size() || !check_stream_prefix(prefix, kStreamMagic, kDefaultLimits))
    return std::nullopt;
  return prefix;
}

// The steady path of a busy session: the MESSAGE records already buffered whole, handled one
// after another with the monitor log, the application state and the writer each taken once
// for all of them and one clock reading, instead of every lock and the time for each record.
// Each record gets what the per-record path in read_loop() gives it: its monitor entry, its
// event, its MSG_ACK in the write queue and the MSG_ACK's entry (or the "error" event of an
// acknowledgement that could not be encoded). Stops before the first record it leaves to that
// path, which then reads it as usual: any other record or a record it would refuse, a header
// of another shape or with a requestId, a full write queue, a lock another task holds, a
// streaming consumer (which may have to make the reader wait). `opened` is the reused memory
// that a protected payload is decrypted in.
Burst read_burst(AppState& app, Connection& c, ReadHalf& half, Bytes& opened) {
  Burst burst;
  BufferedReader<Stream>& reader = *half.reader;
  if (!buffered_message(reader)) return burst;
  auto monitor_guard = c.monitor->mutex.try_lock();
  if (!monitor_guard.owns_lock()) return burst;
  auto app_guard = app.mutex.try_lock();
  if (!app_guard.owns_lock() || app.observer) return burst;
  auto writer_guard = c.try_hold_writer();
  if (!writer_guard.owns_lock()) return burst;

  SessionCrypto* protection = half.protection ? &*half.protection : nullptr;
  const auto identity = event_identity(c);
  const OptView local = c.local_address ? OptView(*c.local_address) : std::nullopt;
  const OptView remote = c.remote_address;
  const std::uint64_t at = unix_millis();
  HeaderMemberViews m;
  while (!c.queue_full()) {
    const auto next = buffered_message(reader);
    if (!next) break;
    const RecordPrefix& prefix = *next;
    const std::uint8_t* bytes = reader.data();
    const std::size_t total = kPrefixSize + prefix.body_size();
    const std::span<const std::uint8_t> header(bytes + kPrefixSize, prefix.header_length);
    if (!read_simple_member_views(header, m) || m.request_id.present) break;
    const bool encrypted = prefix.flags == 1;
    std::span<const std::uint8_t> payload(header.data() + header.size(), prefix.payload_length);
    if (encrypted) {
      if (protection == nullptr) break;
      opened.assign(payload.begin(), payload.end());
      const auto tag = std::span<const std::uint8_t, kTagSize>(payload.data() + payload.size(), kTagSize);
      if (auto open = protection->open(std::span(bytes, kPrefixSize + header.size()), m.seq.number(), opened, tag);
          !open) {
        burst.failed = std::move(open.error());
        return burst;
      }
      payload = opened;
    }

    assign_wire_entry(c.monitor->entries.push_front_slot(), at,
                      {.received = true,
                       .udp = false,
                       .type = RecordType::message,
                       .encrypted = encrypted,
                       .header_bytes = header.size(),
                       .payload_bytes = payload.size(),
                       .wire_bytes = total,
                       .topic = m.topic.text(),
                       .sequence = m.sequence(),
                       .request_id = m.request_id.text()},
                      local, remote);
    push_message_event(app.events, identity, at, m.topic.text(), m.topic_sequence.number(), payload);
    const auto seq = m.topic_sequence.number();
    if (m.subscription_id.is_text && m.topic.is_text && seq && *seq >= 1) {
      const std::string_view topic = *m.topic.text();
      if (auto encoded = c.append_held_ack(*m.subscription_id.text(), topic, *seq)) {
        assign_wire_entry(c.monitor->entries.push_front_slot(), at, ack_facts(topic, *seq, c.encrypted, *encoded),
                          local, remote);
      } else {
        push_event(app.events, identity,
                   {.kind = "error", .detail = "Could not acknowledge message: " + encoded.error().message()});
      }
    }
    reader.consume(total);
    ++burst.handled;
  }
  return burst;
}

}  // namespace

awaitable<void> read_loop(AppHandle app, ReadHalf half, std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  Error ended("reader stopped");
  std::shared_ptr<EventObserver> observer;
  std::optional<ObservedEvent> seen;
  // The payload memory of the record read last, reused for the next record's payload: a busy
  // session then reads without allocating for payloads (the event log keeps copies in memory
  // of its own, see push_message_event).
  Bytes spare_payload;
  Bytes opened;  // read_burst()'s decrypted payloads
  for (;;) {
    // Acknowledgements wait while more records are already buffered; before the reader waits
    // for the stream they are written.
    if (!holds_record(*half.reader) || c.queue_full()) {
      if (auto flushed = co_await c.flush_queued(); !flushed) co_await report_unacknowledged(app, c, flushed.error());
    }
    if (Burst burst = read_burst(*app, c, half, opened); burst.failed) {
      ended = c.failure().value_or(std::move(*burst.failed));
      break;
    } else if (burst.handled > 0) {
      continue;
    }
    SessionCrypto* protection = half.protection ? &*half.protection : nullptr;
    // A record already buffered whole is decoded without suspending (most records of a burst).
    // (No co_await inside a conditional expression: GCC 12 destroys its temporaries wrongly.)
    // A MESSAGE's header is read into its members only (see HeaderForm).
    constexpr auto form = HeaderForm::message_members;
    std::optional<Result<Record>> next =
        read_buffered_record(*half.reader, kStreamMagic, protection, kDefaultLimits, form, &spare_payload);
    if (!next) next.emplace(co_await read_record(*half.reader, kStreamMagic, protection, kDefaultLimits, form));
    Result<Record>& read = *next;
    if (!read) {
      // A session ended from this side (a write that did not finish in time) closed the socket
      // under the read: its reason is what ended the session.
      ended = c.failure().value_or(std::move(read.error()));
      break;
    }
    Record& record = *read;
    const HeaderMembers members = record.members ? std::move(*record.members) : HeaderMembers(record.header);
    const bool answer = members.request_id.text.has_value();
    // One clock read stamps the record's monitor entry, its event and, when nothing waited in
    // between (the steady path of a burst), its acknowledgement's entry.
    std::uint64_t at = unix_millis();
    if (answer) {
      // An answer can reach this point before its request's sender, which logs a record only
      // once the write has completed, has logged it. The sender holds the writer until then,
      // so waiting for it keeps the request's entry before its answer's.
      co_await c.writes_logged();
      at = unix_millis();
    }
    {
      auto entry = make_wire_entry("received", "tcp", record.record_type, record.encrypted, members,
                                   record.header_bytes, record.payload.size(), record.wire_bytes, c.local_address,
                                   c.remote_address, at);
      if (!try_push_monitor(*c.monitor, entry)) {
        co_await push_monitor(c.monitor, std::move(entry));
        at = 0;
      }
    }
    if (answer && correlate(c, record)) continue;

    std::optional<MessageAck> ack;
    observer.reset();
    seen.reset();
    {
      // The application lock, without a suspension when it is free (nearly always).
      auto guard = app->mutex.try_lock();
      if (!guard.owns_lock()) {
        guard = co_await app->mutex.lock();
        at = 0;
      }
      const json& h = record.header;
      observer = app->observer;
      switch (record.record_type) {
        case RecordType::message: {
          ack = ack_for(members);
          // The log keeps a copy of the payload's bytes (shown as Base64 when drained), as the
          // burst path does; an observer takes the record's own.
          const auto& topic = members.topic.text;
          push_message_event(app->events, event_identity(c), at != 0 ? at : unix_millis(),
                             topic ? std::optional<std::string_view>(*topic) : std::nullopt,
                             members.topic_sequence.number, record.payload);
          break;
        }
        case RecordType::gap:
          push_event(app->events, event_identity(c),
                     {.kind = "gap",
                      .detail = "Retention gap: earliest=" + compact_or_null(h, "earliestSequence") +
                                ", latest=" + compact_or_null(h, "latestSequence"),
                      .topic = members.topic.text});
          break;
        case RecordType::pong:
          push_event(app->events, event_identity(c), {.kind = "pong", .detail = "TCP pong received"});
          break;
        case RecordType::error:
          push_event(app->events, event_identity(c),
                     {.kind = "error", .detail = peer_text(json_string(h, "code").value_or("broker error"))});
          break;
        default:
          push_event(app->events, event_identity(c),
                     {.kind = "record",
                      .detail = "Received " + std::string(record_type_display_name(record.record_type))});
          break;
      }
      if (observer) {
        seen = observed(app->events.front(),
                        record.record_type == RecordType::message ? std::move(record.payload) : Bytes{});
        // A consumer that acknowledges itself does so once its user has the message; the
        // reader then leaves the acknowledgement to it.
        if (ack && observer->acknowledgement() == Acknowledgement::by_consumer) {
          seen->ack = std::move(ack);
          seen->session = connection;
          ack.reset();
        }
      }
      // The record's payload memory, unless an observer took it, holds the next one's payload.
      spare_payload = std::move(record.payload);
    }
    // The observer has the message before the Broker is told it was received. When its feed is
    // full this waits, with no lock held, and reading pauses until the consumer catches up.
    if (observer && !observer->try_deliver(*seen)) {
      co_await observer->deliver(std::move(*seen));
      at = 0;
    }
    if (ack) {
      // Within a burst the acknowledgement joins the queue without suspending; otherwise (the
      // last buffered record, or a writer busy with a request) it goes out through send_ack().
      std::optional<Result<MonitorEntry>> queued;
      if (holds_record(*half.reader)) queued = c.queue_ack(*ack, at);
      Status sent;
      if (queued && *queued) {
        if (!try_push_monitor(*c.monitor, **queued)) co_await push_monitor(c.monitor, std::move(**queued));
      } else if (queued) {
        sent = fail(std::move(queued->error()));
      } else {
        sent = co_await c.send_ack(std::move(*ack), holds_record(*half.reader));
      }
      if (!sent) {
        // A session ended from this side stops here: the records still buffered would each
        // only report the same failed write.
        if (auto failure = c.failure()) {
          ended = std::move(*failure);
          break;
        }
        co_await report_unacknowledged(app, c, sent.error());
      }
    }
  }

  // Acknowledgements still waiting for a write (the record after them could not be read) go
  // out now if the stream still takes them: their messages were handled and logged as sent.
  if (!c.failure()) {
    if (auto flushed = co_await c.flush_queued(); !flushed) co_await report_unacknowledged(app, c, flushed.error());
  }
  co_await monitor_note(c.monitor, "terminal", "TCP reader stopped: " + ended.message(), c.local_address, c.remote());
  {
    auto guard = co_await app->mutex.lock();
    push_event(app->events, event_identity(c),
               {.kind = "disconnected", .detail = "Connection ended: " + ended.message()});
    if (app->connection == connection) app->connection.reset();
    observer = app->observer;
    if (observer) {
      seen = observed(app->events.front());
      seen->session = connection;  // which session ended, for a consumer that replaces sessions
    }
  }
  if (observer) co_await observer->deliver(std::move(*seen));
}

}  // namespace zorv
