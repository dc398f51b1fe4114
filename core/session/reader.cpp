// The session reader: one task per session that reads every record the Broker sends.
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
awaitable<bool> correlate(Connection& c, Record& record) {
  auto id = json_string(record.header, "requestId");
  if (!id) co_return false;
  std::optional<OneshotSender<Record>> sender;
  {
    auto guard = co_await c.pending.mutex.lock();
    auto it = c.pending.value.find(*id);
    if (it == c.pending.value.end()) co_return false;
    sender.emplace(std::move(it->second));
    c.pending.value.erase(it);
    sender->send(std::move(record));  // discarded if the request already gave up
  }
  co_return true;
}

// The MSG_ACK header for a delivered message, when an acknowledgement is due.
std::optional<json> ack_for(const Record& r) {
  auto subscription = json_string(r.header, "subscriptionId");
  auto topic = json_string(r.header, "topic");
  auto seq = json_u64(r.header, "topicSequence");
  if (!subscription || !topic || !seq || *seq < 1) return std::nullopt;
  json h = json::object();
  h["subscriptionId"] = *subscription;
  h["topic"] = *topic;
  h["topicSequence"] = *seq;
  return h;
}

// A MSG_ACK that could not be written becomes an "error" event.
awaitable<void> report_unacknowledged(AppHandle app, const Connection& c, const Error& error) {
  auto guard = co_await app->mutex.lock();
  push_event(app->events, event_identity(c),
             {.kind = "error", .detail = "Could not acknowledge message: " + error.message()});
}

}  // namespace

awaitable<void> read_loop(AppHandle app, ReadHalf half, std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  Error ended("reader stopped");
  std::shared_ptr<EventObserver> observer;
  std::optional<ObservedEvent> seen;
  for (;;) {
    // Acknowledgements wait while more records are already buffered; before the reader waits
    // for the stream they are written.
    if (!holds_record(*half.reader)) {
      if (auto flushed = co_await c.flush_queued(); !flushed) co_await report_unacknowledged(app, c, flushed.error());
    }
    SessionCrypto* protection = half.protection ? &*half.protection : nullptr;
    Result<Record> read = co_await read_record(*half.reader, kStreamMagic, protection, kDefaultLimits);
    if (!read) {
      // A session ended from this side (a write that did not finish in time) closed the socket
      // under the read: its reason is what ended the session.
      ended = c.failure().value_or(std::move(read.error()));
      break;
    }
    Record& record = *read;
    if (json_string(record.header, "requestId")) {
      // An answer can reach this point before its request's sender, which logs a record only
      // once the write has completed, has logged it. The sender holds `writer` until then, so
      // waiting for it keeps the request's entry before its answer's.
      auto barrier = co_await c.writer.lock();
    }
    co_await monitor_record(c.monitor, "received", "tcp", record, c.local_address, c.remote());
    if (co_await correlate(c, record)) continue;

    std::optional<json> ack;
    observer.reset();
    seen.reset();
    {
      auto guard = co_await app->mutex.lock();
      const json& h = record.header;
      switch (record.record_type) {
        case RecordType::message:
          push_event(app->events, event_identity(c),
                     {.kind = "message",
                      .detail = "Message received",
                      .topic = json_string(h, "topic"),
                      .sequence = json_u64(h, "topicSequence"),
                      .payload_base64 = base64url_encode(record.payload)});
          ack = ack_for(record);
          break;
        case RecordType::gap:
          push_event(app->events, event_identity(c),
                     {.kind = "gap",
                      .detail = "Retention gap: earliest=" + compact_or_null(h, "earliestSequence") +
                                ", latest=" + compact_or_null(h, "latestSequence"),
                      .topic = json_string(h, "topic")});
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
      observer = app->observer;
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
    }
    // The observer has the message before the Broker is told it was received. When its feed is
    // full this waits, with no lock held, and reading pauses until the consumer catches up.
    if (observer) co_await observer->deliver(std::move(*seen));
    if (ack) {
      if (auto sent = co_await c.send(RecordType::msg_ack, std::move(*ack), {}, holds_record(*half.reader)); !sent) {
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
