// Acknowledgements sent by a streaming consumer once its user has the messages.
#include "core/session/connection.hpp"
#include "core/session/observer.hpp"

namespace zorv {

namespace {

// Writes the acknowledgements of one session on its strand: queued, then written together,
// as the reader does with a burst.
awaitable<Status> acknowledge_on(std::shared_ptr<Connection> c, std::vector<MessageAck> acks) {
  Status outcome;
  for (auto& ack : acks) {
    // Queued without suspending while the writer is free (nearly always), as the reader does.
    if (auto queued = c->queue_ack(ack)) {
      if (!*queued) {
        if (outcome) outcome = fail(std::move(queued->error()));
        continue;
      }
      if (!try_push_monitor(*c->monitor, **queued)) co_await push_monitor(c->monitor, std::move(**queued));
      if (c->queue_full()) {
        if (auto flushed = co_await c->flush_queued(); !flushed && outcome) outcome = flushed;
      }
      continue;
    }
    if (auto sent = co_await c->send_ack(std::move(ack), true); !sent && outcome) outcome = sent;
  }
  if (auto flushed = co_await c->flush_queued(); !flushed && outcome) outcome = flushed;
  co_return outcome;
}

}  // namespace

awaitable<Status> acknowledge(const std::deque<ObservedEvent>& messages) {
  // Consecutive messages of one session go out together; a feed holds one session's messages
  // after another, so there are rarely more than two groups.
  Status outcome;
  auto next = messages.begin();
  while (next != messages.end()) {
    if (!next->ack) {
      ++next;
      continue;
    }
    auto session = next->session.lock();
    std::vector<MessageAck> acks;
    for (; next != messages.end(); ++next) {
      if (!next->ack) continue;
      if (next->session.lock() != session) break;
      acks.push_back(*next->ack);
    }
    // A session that has ended takes no acknowledgements; the Broker delivers the messages again.
    if (!session || session->failure()) continue;
    auto sent = co_await asio::co_spawn(session->strand, acknowledge_on(session, std::move(acks)), asio::use_awaitable);
    if (!sent && outcome) outcome = std::move(sent);
  }
  co_return outcome;
}

}  // namespace zorv
