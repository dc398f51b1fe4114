// The one-shot channel: one value from one sender to one waiting receiver, or the reason
// why none came (the sender went away, or the wait ran out).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/oneshot.hpp"
#include "unit/async_run.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Received = tl::expected<std::string, OneshotError>;

// Exercises a one-value channel from both ends, with the send, the loss of either end or the time
// limit coming before or during the wait. One coroutine returns the outcome to a test that runs it
// to completion, while the other stores it so that a test can act in the middle of the wait. Both
// ends travel together in one struct, and a test drops an end by moving it into a short-lived
// local.
awaitable<Received> receive(OneshotReceiver<std::string>& rx, Clock::duration limit) {
  co_return co_await rx.receive(limit);
}

// Both parameters are references, so the channel and the result must outlive the spawned
// coroutine.
awaitable<void> receive_into(OneshotReceiver<std::string>& rx, std::optional<Received>& out) {
  out = co_await rx.receive(std::chrono::seconds(10));
}

struct Channel {
  OneshotSender<std::string> tx;
  OneshotReceiver<std::string> rx;
};
Channel channel() {
  auto [tx, rx] = make_oneshot<std::string>();
  return {std::move(tx), std::move(rx)};
}

TEST(Oneshot, ValueSentBeforeTheWaitIsDelivered) {
  auto c = channel();
  EXPECT_TRUE(c.tx.send("answer"));
  EXPECT_EQ(test::run(receive(c.rx, 10s)), Received("answer"));
}

TEST(Oneshot, ValueSentDuringTheWaitWakesTheReceiver) {
  asio::io_context context;
  auto c = channel();
  std::optional<Received> got;
  asio::co_spawn(context, receive_into(c.rx, got), asio::detached);
  // poll() runs what is ready and returns without blocking, whereas run() would stay here until
  // the wait had ended.
  context.poll();  // the receiver is now waiting
  ASSERT_FALSE(got);
  std::thread sender([&] { EXPECT_TRUE(c.tx.send("late")); });
  sender.join();
  // Resumes the receiver and returns once its coroutine is done, so the result can be read
  // afterwards.
  context.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Received("late"));
}

TEST(Oneshot, DroppedSenderClosesTheChannel) {
  {
    auto c = channel();
    { auto gone = std::move(c.tx); }
    // The sender is already destroyed, so the answer is closed and not a time-out.
    EXPECT_EQ(test::run(receive(c.rx, 10s)), Received(tl::unexpect, OneshotError::closed));
  }
  // Also while the receiver is already waiting.
  asio::io_context context;
  auto c = channel();
  std::optional<Received> got;
  asio::co_spawn(context, receive_into(c.rx, got), asio::detached);
  context.poll();
  ASSERT_FALSE(got);
  { auto gone = std::move(c.tx); }
  context.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Received(tl::unexpect, OneshotError::closed));
}

TEST(Oneshot, WaitEndsAfterItsLimit) {
  auto c = channel();
  // The sender is still alive in c, which makes this a time-out and not a closed channel.
  EXPECT_EQ(test::run(receive(c.rx, 1ms)), Received(tl::unexpect, OneshotError::timed_out));
}

TEST(Oneshot, SendToAGoneReceiverReportsFalse) {
  auto c = channel();
  { auto gone = std::move(c.rx); }
  EXPECT_FALSE(c.tx.send("nobody"));
}

}  // namespace
}  // namespace zorv
