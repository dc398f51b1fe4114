#pragma once
// A live feed of the session reader's events for one streaming consumer (a terminal
// subscriber), beside the bounded event log that the page polls. Nothing is dropped: the feed
// is bounded, and when it is full the reader waits (asynchronously, without holding any lock)
// until the consumer has taken what waits, so a slow consumer slows the stream down through
// TCP flow control instead of losing messages or growing memory.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/async.hpp"
#include "core/base/oneshot.hpp"
#include "core/protocol/record.hpp"
#include "core/session/events.hpp"

namespace zorv {

class Connection;

// Who tells the Broker that a delivered message was received.
enum class Acknowledgement {
  on_arrival,   // the session reader, once the message is in the feed (as for the event log)
  by_consumer,  // the consumer, with acknowledge(), once the message has reached its user
};

// One event as the reader reported it to the log, with a message's payload as raw bytes
// (the log keeps it as Base64 text).
struct ObservedEvent {
  std::string at;
  EventText kind;
  EventText detail;
  std::optional<std::string> topic;
  std::optional<std::uint64_t> sequence;
  Bytes payload;  // "message" events only
  // For a message the consumer acknowledges, what its MSG_ACK says.
  std::optional<MessageAck> ack;
  // The session of such a message, and of a "disconnected" event the session that ended.
  std::weak_ptr<Connection> session;
};

class EventObserver {
 public:
  // The feed holds at most `max_events` events and, beyond the first event, `max_bytes` of
  // payload; a single larger message still passes.
  explicit EventObserver(std::size_t max_events = 8192, std::size_t max_bytes = 8u << 20,
                         Acknowledgement acknowledgement = Acknowledgement::on_arrival);
  EventObserver(const EventObserver&) = delete;
  EventObserver& operator=(const EventObserver&) = delete;

  // Reader side. Completes at once while the feed has room; otherwise once the consumer has
  // taken events or closed the feed. After close() events are discarded.
  awaitable<void> deliver(ObservedEvent event);
  // The same without suspending: true when the event was taken (or discarded after close());
  // false, leaving `event` as it was, when the feed is full and deliver() has to wait.
  bool try_deliver(ObservedEvent& event);

  // Consumer side, blocking: never call it on a runtime thread. Waits at most `limit` for the
  // first event, then moves every waiting event to the back of `out`. Returns false once the
  // feed is closed and empty.
  bool take(std::deque<ObservedEvent>& out, std::chrono::milliseconds limit);

  // Ends the feed: a waiting reader resumes and later events are discarded.
  void close();

  Acknowledgement acknowledgement() const { return acknowledgement_; }

 private:
  bool full() const;

  const std::size_t max_events_;
  const std::size_t max_bytes_;
  const Acknowledgement acknowledgement_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ObservedEvent> queue_;
  std::size_t queued_bytes_ = 0;
  bool closed_ = false;
  std::optional<OneshotSender<bool>> room_;  // the reader waiting for room, if any
};

// The log entry `event` (just appended by the reader) as an observed event carrying `payload`.
ObservedEvent observed(const ProtocolEvent& event, Bytes payload = {});

// Sends the MSG_ACKs of the given messages (those taken from a Acknowledgement::by_consumer
// feed), each on the session it came on, in order. A message whose session has ended is
// skipped: the Broker delivers it again to the next subscription that resumes. Fails with the
// first write that failed; the acknowledgements of the other sessions are still sent.
awaitable<Status> acknowledge(const std::deque<ObservedEvent>& messages);

}  // namespace zorv
