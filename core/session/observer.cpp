/*
 * Passes events from coroutines to a blocking consumer through a queue bounded by count and
 * payload bytes. Producers suspend in deliver or get a refusal from try_deliver; take empties the
 * whole queue and wakes a waiting producer. mutex_ guards the shared state, and close ends both
 * sides.
 */
#include "core/session/observer.hpp"

namespace zorv {

EventObserver::EventObserver(std::size_t max_events, std::size_t max_bytes, Acknowledgement acknowledgement)
    : max_events_(max_events == 0 ? 1 : max_events), max_bytes_(max_bytes), acknowledgement_(acknowledgement) {}

bool EventObserver::full() const {
  // An empty queue accepts an event of any size, so one larger than the byte limit still gets
  // through. With a limit of 1000, 900 queued bytes also admit a 500-byte event, and 1400 then
  // counts as full.
  if (queue_.empty()) return false;
  return queue_.size() >= max_events_ || queued_bytes_ >= max_bytes_;
}

awaitable<void> EventObserver::deliver(ObservedEvent event) {
  for (;;) {
    std::optional<OneshotReceiver<bool>> wait;
    {
      std::lock_guard lk(mutex_);
      if (closed_) co_return;
      if (!full()) {
        queued_bytes_ += event.payload.size();
        queue_.push_back(std::move(event));
        ready_.notify_one();
        co_return;
      }
      auto [sender, receiver] = make_oneshot<bool>();
      // There is one slot: a second waiting producer replaces the first one's sender, and the
      // first rechecks after its one-second limit at the latest.
      room_.emplace(std::move(sender));
      wait.emplace(std::move(receiver));
    }
    // The consumer answers (or drops the sender on close) as soon as it takes anything; the
    // limit only bounds one wait, after which the room is checked again.
    (void)co_await wait->receive(std::chrono::seconds(1));
  }
}

bool EventObserver::try_deliver(ObservedEvent& event) {
  std::lock_guard lk(mutex_);
  // True here means the event is dropped, not queued; false leaves it with the caller to offer
  // again.
  if (closed_) return true;
  if (full()) return false;
  queued_bytes_ += event.payload.size();
  queue_.push_back(std::move(event));
  ready_.notify_one();
  return true;
}

bool EventObserver::take(std::deque<ObservedEvent>& out, std::chrono::milliseconds limit) {
  std::optional<OneshotSender<bool>> room;
  {
    std::unique_lock lk(mutex_);
    ready_.wait_for(lk, limit, [&] { return !queue_.empty() || closed_; });
    // False comes only once closed and drained; a plain timeout returns true with nothing added.
    if (queue_.empty()) return !closed_;
    if (out.empty()) {
      out.swap(queue_);
    } else {
      for (auto& e : queue_) out.push_back(std::move(e));
      queue_.clear();
    }
    queued_bytes_ = 0;
    room = std::move(room_);
    room_.reset();
  }
  if (room) room->send(true);
  return true;
}

void EventObserver::close() {
  std::optional<OneshotSender<bool>> room;
  {
    std::lock_guard lk(mutex_);
    closed_ = true;
    room = std::move(room_);
    room_.reset();
  }
  ready_.notify_all();
  if (room) room->send(true);
}

ObservedEvent observed(const ProtocolEvent& event, Bytes payload) {
  return ObservedEvent{std::to_string(event.at), event.kind, event.detail, event.topic, event.sequence,
                       std::move(payload), {}, {}};
}

}  // namespace zorv
