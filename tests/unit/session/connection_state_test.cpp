// A session's request table: an answer goes to the request registered under its id, a second
// registration under the same id closes the first one's channel, and a request that gives up
// leaves nothing behind.
#include <gtest/gtest.h>

#include "core/session/connection.hpp"
#include "unit/async_run.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Received = tl::expected<Record, OneshotError>;

awaitable<Received> receive(OneshotReceiver<Record>& rx) { co_return co_await rx.receive(10s); }

TEST(ConnectionRequests, AnswerReachesTheLatestRegistrationOnly) {
  asio::io_context context;
  Connection connection(context.get_executor(), nullptr);
  auto [replaced_tx, replaced_rx] = make_oneshot<Record>();
  auto [tx, rx] = make_oneshot<Record>();
  connection.register_request("id-1", std::move(replaced_tx));
  connection.register_request("id-1", std::move(tx));
  EXPECT_EQ(connection.pending_requests(), 1u);
  auto replaced = test::run(context, receive(replaced_rx));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), OneshotError::closed);

  EXPECT_FALSE(connection.take_request("id-2"));
  auto sender = connection.take_request("id-1");
  ASSERT_TRUE(sender);
  EXPECT_EQ(connection.pending_requests(), 0u);
  EXPECT_FALSE(connection.take_request("id-1"));  // handed over once
  Record answer;
  answer.record_type = RecordType::pong;
  EXPECT_TRUE(sender->send(std::move(answer)));
  auto got = test::run(context, receive(rx));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->record_type, RecordType::pong);
}

TEST(ConnectionRequests, ForgottenRequestLeavesNothingAndClosesItsChannel) {
  asio::io_context context;
  Connection connection(context.get_executor(), nullptr);
  auto [tx, rx] = make_oneshot<Record>();
  connection.register_request("id-1", std::move(tx));
  connection.forget_request("id-1");
  connection.forget_request("id-1");  // a second removal finds nothing
  EXPECT_EQ(connection.pending_requests(), 0u);
  EXPECT_FALSE(connection.take_request("id-1"));
  auto got = test::run(context, receive(rx));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), OneshotError::closed);
}

}  // namespace
}  // namespace zorv
