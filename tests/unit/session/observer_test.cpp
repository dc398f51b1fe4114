// The event observer's feed: bounded, lossless, in order, and never blocking the reader's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/session/observer.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

// Drives an EventObserver from two sides: a coroutine on a second thread delivers numbered events
// while the test thread takes them. The count of completed deliveries shows whether the producer
// is held back, and the sequence numbers show whether anything was lost or reordered. Small bounds
// on events or bytes make the feed fill up after a known number of deliveries.
ObservedEvent numbered(int i, std::size_t payload = 0) {
  ObservedEvent e;
  e.kind = "message";
  e.sequence = static_cast<std::uint64_t>(i);
  e.payload.assign(payload, 0x5a);
  return e;
}

// An io_context on its own thread stands in for the session's runtime; the test thread is the
// consumer.
struct Reader {
  asio::io_context context;
  std::atomic<int> delivered{0};
  std::atomic<bool> finished{false};
  std::thread thread;
  std::shared_ptr<EventObserver> feed;

  void start(std::shared_ptr<EventObserver> observer, std::vector<ObservedEvent> events) {
    feed = observer;
    // The coroutine is queued before the thread starts, so run() finds work and returns only once
    // the producer has finished.
    asio::co_spawn(context, produce(std::move(observer), std::move(events)), asio::detached);
    thread = std::thread([this] { context.run(); });
  }
  awaitable<void> produce(std::shared_ptr<EventObserver> observer, std::vector<ObservedEvent> events) {
    for (auto& e : events) {
      // The count rises only after the delivery completes, so an event still waiting for room is
      // not counted.
      co_await observer->deliver(std::move(e));
      ++delivered;
    }
    finished = true;
  }
  // Waits (bounded) until `n` deliveries have completed.
  bool reach(int n) {
    // 500 rounds of 10 ms give up after about five seconds.
    for (int i = 0; i < 500 && delivered.load() < n; ++i) std::this_thread::sleep_for(10ms);
    return delivered.load() >= n;
  }
  ~Reader() {
    if (feed) feed->close();  // a failed test must not leave the producer waiting for room
    if (thread.joinable()) thread.join();
  }
};

std::vector<ObservedEvent> range(int n, std::size_t payload = 0) {
  std::vector<ObservedEvent> v;
  for (int i = 0; i < n; ++i) v.push_back(numbered(i, payload));
  return v;
}

TEST(EventObserver, AFullFeedHoldsTheReaderUntilTheConsumerTakesAndLosesNothing) {
  auto observer = std::make_shared<EventObserver>(4, 1u << 20);
  Reader reader;
  reader.start(observer, range(1000));
  ASSERT_TRUE(reader.reach(4));
  // Gives a producer that wrongly ignores the bound time to go past four.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader.delivered.load(), 4) << "the fifth event must wait for room";

  std::deque<ObservedEvent> got;
  // take() appends to the deque, so the batches, each limited by the feed's four places, add up to
  // 1000.
  while (got.size() < 1000) {
    ASSERT_TRUE(observer->take(got, 5s));
  }
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)].sequence, static_cast<std::uint64_t>(i));
  ASSERT_TRUE(reader.reach(1000));
}

TEST(EventObserver, TheByteBoundHoldsBackButLetsOneLargeEventThrough) {
  auto observer = std::make_shared<EventObserver>(100, 10);
  Reader reader;
  // Each event has 64 bytes against a bound of 10. The first enters because the feed is empty; the
  // second must wait until it is taken.
  reader.start(observer, range(3, 64));
  ASSERT_TRUE(reader.reach(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader.delivered.load(), 1);
  std::deque<ObservedEvent> got;
  while (got.size() < 3) ASSERT_TRUE(observer->take(got, 5s));
  EXPECT_EQ(got.back().payload.size(), 64u);
}

TEST(EventObserver, CloseReleasesAWaitingReaderAndEndsTheFeedAfterWhatWaits) {
  auto observer = std::make_shared<EventObserver>(2, 1u << 20);
  Reader reader;
  reader.start(observer, range(5));
  ASSERT_TRUE(reader.reach(2));
  observer->close();
  ASSERT_TRUE(reader.reach(5));
  EXPECT_TRUE(reader.finished.load());
  std::deque<ObservedEvent> got;
  EXPECT_TRUE(observer->take(got, 1s));
  // Only the two events queued before the close remain. The other three deliveries complete, but
  // their events are not kept.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(observer->take(got, 1s));
}

TEST(EventObserver, TakeWaitsAtMostItsLimitOnAnEmptyFeed) {
  EventObserver observer;
  std::deque<ObservedEvent> got;
  // True with nothing taken means the wait ran out while the feed was still open; false is kept
  // for a closed and emptied feed.
  EXPECT_TRUE(observer.take(got, 10ms));
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace zorv
