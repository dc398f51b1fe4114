// The error vocabulary: a chain of messages shown outermost first, the runtime's texts for
// I/O failures, and the error of a step that ran out of time.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <chrono>

#include "core/base/async.hpp"
#include "unit/async_run.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

TEST(Error, ChainIsJoinedOutermostFirst) {
  const Error root("Connection refused");
  EXPECT_EQ(root.text(), "Connection refused");
  EXPECT_EQ(root.cause(), nullptr);

  const Error chain = root.wrap("connect to 127.0.0.1:6688").wrap("exchange ZORV HELLO with the Broker");
  EXPECT_EQ(chain.text(), "exchange ZORV HELLO with the Broker: connect to 127.0.0.1:6688: Connection refused");
  EXPECT_EQ(chain.message(), "exchange ZORV HELLO with the Broker");
  ASSERT_NE(chain.cause(), nullptr);
  EXPECT_EQ(chain.cause()->text(), "connect to 127.0.0.1:6688: Connection refused");
  EXPECT_EQ(root.text(), "Connection refused");  // wrapping a copy leaves the original alone
  EXPECT_EQ(Error("a", Error("")).text(), "a: ");
}

TEST(Error, IoErrorsUseTheRuntimeTexts) {
  EXPECT_EQ(io_error(asio::error::eof).text(), "unexpected EOF");
  EXPECT_EQ(io_error(asio::error::connection_refused).text(), "Connection refused");
  EXPECT_EQ(io_error(asio::error::connection_reset).text(), "Connection reset by peer");
}

// Code decides what to do from the kind, so a step label must never lose it, and the texts of
// the kinds' typical errors stay as they were.
TEST(Error, KindSurvivesWrappingAndIoErrorsAreClassified) {
  struct Case {
    const char* name;
    Error error;
    ErrorKind kind;
  };
  const std::vector<Case> cases{
      {"plain", Error("bad"), ErrorKind::local},
      {"eof", io_error(asio::error::eof), ErrorKind::connection_lost},
      {"reset", io_error(asio::error::connection_reset), ErrorKind::connection_lost},
      {"refused TCP", io_error(asio::error::connection_refused), ErrorKind::connection_lost},
      {"socket time-out", io_error(asio::error::timed_out), ErrorKind::timed_out},
      {"cancelled", io_error(asio::error::operation_aborted), ErrorKind::local},
      {"peer said no", Error("Broker rejected PUBLISH: denied", ErrorKind::refused_by_peer), ErrorKind::refused_by_peer},
      {"malformed", Error("invalid ZORV magic", ErrorKind::invalid_input), ErrorKind::invalid_input},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.name;
    const Error twice = c.error.wrap("read ZORV record").wrap("ZORV reader stopped");
    EXPECT_EQ(twice.kind(), c.kind) << c.name;
    EXPECT_EQ(twice.text(), "ZORV reader stopped: read ZORV record: " + c.error.text()) << c.name;
    Error moved = Error(c.error);
    EXPECT_EQ(std::move(moved).wrap("step").kind(), c.kind) << c.name;
  }
  // Re-kinding keeps the text and the causes.
  const Error relabelled = Error("x").wrap("y").as(ErrorKind::timed_out);
  EXPECT_EQ(relabelled.kind(), ErrorKind::timed_out);
  EXPECT_EQ(relabelled.text(), "y: x");
}

awaitable<Result<int>> after(Clock::duration delay, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  auto [ec] = co_await timer.async_wait(use_nothrow);
  if (ec) co_return fail(io_error(ec));
  co_return value;
}

TEST(WithTimeout, ElapsedDeadlineGivesTheLabelOverTheRuntimeText) {
  auto late = test::run(with_timeout<int>(after(1h, 1), 1ms, std::string("wait for PONG")));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "wait for PONG: deadline has elapsed");
  EXPECT_EQ(late.error().kind(), ErrorKind::timed_out);

  auto custom = test::run(with_timeout<int>(after(1h, 1), 1ms, Error("timed out after 10 seconds")));
  ASSERT_FALSE(custom);
  EXPECT_EQ(custom.error().text(), "timed out after 10 seconds");

  auto in_time = test::run(with_timeout<int>(after(0ms, 7), 1h, std::string("unused")));
  ASSERT_TRUE(in_time);
  EXPECT_EQ(*in_time, 7);
}

}  // namespace
}  // namespace zorv
