// The fair async mutex: waiters acquire in the order they asked, only one task is ever
// inside, and guards release exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/async_mutex.hpp"
#include "unit/async_run.hpp"

namespace zorv {
namespace {

// Runs `context` on `n` threads until it runs out of work.
void run_on_threads(asio::io_context& context, int n) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&] { context.run(); });
  for (auto& t : threads) t.join();
}

// Marks entry and exit of the critical section, yielding in between so that other
// threads get the chance to break in.
struct Section {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  awaitable<void> enter_and_leave() {
    if (inside.fetch_add(1) != 0) overlapped = true;
    for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    inside.fetch_sub(1);
  }
};

TEST(AsyncMutex, WaitersAcquireInRequestOrderAcrossThreads) {
  asio::io_context context(4);
  AsyncMutex mutex;
  Section section;
  std::mutex order_mutex;
  std::vector<int> order;

  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder.owns_lock());
  auto waiter = [&](int id) -> awaitable<void> {
    auto guard = co_await mutex.lock();
    {
      std::lock_guard lk(order_mutex);
      order.push_back(id);
    }
    co_await section.enter_and_leave();
  };
  // Each waiter runs on its own strand. Starting them on one thread queues them in this order.
  for (int id = 0; id < 8; ++id) asio::co_spawn(asio::make_strand(context), waiter(id), asio::detached);
  context.poll();
  EXPECT_TRUE(order.empty());

  holder.unlock();
  // A try_lock right after the release must not overtake the queue.
  EXPECT_FALSE(mutex.try_lock().owns_lock());
  run_on_threads(context, 4);

  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(section.overlapped);
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(AsyncMutex, ExcludesUnderContention) {
  asio::io_context context(4);
  AsyncMutex mutex;
  Section section;
  long counter = 0;  // deliberately not atomic: only the lock protects it
  auto worker = [&]() -> awaitable<void> {
    for (int i = 0; i < 200; ++i) {
      auto guard = co_await mutex.lock();
      const long seen = counter;
      co_await section.enter_and_leave();
      counter = seen + 1;
    }
  };
  for (int w = 0; w < 8; ++w) asio::co_spawn(asio::make_strand(context), worker(), asio::detached);
  run_on_threads(context, 4);
  EXPECT_EQ(counter, 8 * 200);
  EXPECT_FALSE(section.overlapped);
}

// Tasks that first try to take the mutex without waiting (as the session reader does) race
// with tasks that queue: a release must never lose a queued waiter nor let two tasks in.
TEST(AsyncMutex, TryLockRacingWithQueuedWaitersExcludes) {
  asio::io_context context(4);
  AsyncMutex mutex;
  Section section;
  long counter = 0;  // only the lock protects it
  std::atomic<int> taken_at_once{0};
  auto worker = [&](bool tries_first) -> awaitable<void> {
    for (int i = 0; i < 300; ++i) {
      AsyncMutex::Guard guard;
      if (tries_first) guard = mutex.try_lock();
      if (guard.owns_lock()) {
        taken_at_once.fetch_add(1);
      } else {
        guard = co_await mutex.lock();
      }
      const long seen = counter;
      if (i % 3 == 0) co_await section.enter_and_leave();
      counter = seen + 1;
    }
  };
  for (int w = 0; w < 8; ++w) asio::co_spawn(asio::make_strand(context), worker(w % 2 == 0), asio::detached);
  run_on_threads(context, 4);
  EXPECT_EQ(counter, 8 * 300);
  EXPECT_FALSE(section.overlapped);
  EXPECT_GT(taken_at_once.load(), 0);
  EXPECT_TRUE(mutex.try_lock().owns_lock());  // nobody holds it, nobody is left waiting
}

TEST(AsyncMutex, GuardReleasesOnceWhereverItIsMoved) {
  AsyncMutex a;
  AsyncMutex b;
  {
    auto first = a.try_lock();
    ASSERT_TRUE(first.owns_lock());
    AsyncMutex::Guard moved(std::move(first));
    EXPECT_FALSE(first.owns_lock());
    EXPECT_TRUE(moved.owns_lock());
    EXPECT_FALSE(a.try_lock().owns_lock());

    // Move assignment releases what the target held.
    auto other = b.try_lock();
    moved = std::move(other);
    EXPECT_TRUE(a.try_lock().owns_lock());
    EXPECT_FALSE(b.try_lock().owns_lock());

    moved.unlock();
    moved.unlock();  // a second unlock is harmless
    auto again = b.try_lock();
    EXPECT_TRUE(again.owns_lock());
  }
  // Every guard is gone: both are free, and lock() takes a free mutex at once.
  EXPECT_TRUE(a.try_lock().owns_lock());
  auto guard = test::run(b.lock());
  EXPECT_TRUE(guard.owns_lock());
  EXPECT_FALSE(b.try_lock().owns_lock());
}

}  // namespace
}  // namespace zorv
