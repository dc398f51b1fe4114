// Listeners that begin a challenge line and never end it: one keeps sending bytes without a
// line feed, one trickles a byte at a time so that no single read ever waits long.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/management/challenge.hpp"
#include "core/management/request.hpp"
#include "listener.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

const std::string kLineStart = R"({"type":"challenge","challenge":")";

// Accepts one connection, sends the start of a challenge line, then `chunk` bytes without a
// line feed every `pause` (back to back when zero) until `total` bytes went out or the client
// went away; then it stays silent until the client closes. `sent` counts the bytes written.
awaitable<void> never_ending_line(tcp::acceptor& acceptor, std::size_t chunk, Clock::duration pause,
                                  std::size_t total, std::size_t& sent) {
  auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
  if (ec) co_return;
  auto [start_ec, start_n] = co_await asio::async_write(socket, asio::buffer(kLineStart), use_nothrow);
  if (start_ec) co_return;
  sent = start_n;
  const std::string bytes(chunk, 'x');
  asio::steady_timer timer(socket.get_executor());
  while (sent < total) {
    if (pause > Clock::duration::zero()) {
      timer.expires_after(pause);
      co_await timer.async_wait(use_nothrow);
    }
    auto [wec, n] = co_await asio::async_write(socket, asio::buffer(bytes), use_nothrow);
    if (wec) co_return;
    sent += n;
  }
  std::array<char, 256> sink{};
  for (;;) {
    auto [rec, rn] = co_await socket.async_read_some(asio::buffer(sink), use_nothrow);
    if (rec) co_return;
  }
}

struct Outcome {
  Result<json> result;
  std::size_t sent = 0;  // bytes the listener wrote before the client went away
};

Outcome against_never_ending_line(std::size_t chunk, Clock::duration pause, std::size_t total,
                                  ManagementLimits limits) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::size_t sent = 0;
  asio::co_spawn(io, never_ending_line(acceptor, chunk, pause, total, sent), asio::detached);
  json raw = {{"host", "127.0.0.1"},
              {"port", acceptor.local_endpoint().port()},
              {"brokerPublicKey", test::ScriptedListener::fixed_broker_public_key()},
              {"serviceId", "svc-1"},
              {"privateKeyPem", test::ScriptedListener::service_pem()}};
  ManagementSettings settings = management_settings_from_json(raw).value();
  // Runs until the client has given up and the listener has noticed.
  auto result = test::run_until_done(
      io, management_request(std::move(settings), json{{"operation", "listPrincipals"}}, limits));
  return {std::move(result), sent};
}

TEST(HostileListener, EndlessChallengeLineIsCutOffAtItsCap) {
  // Four times the cap without a line feed, then silence: the client stops at the cap
  // instead of collecting the line until its time limit.
  auto outcome = against_never_ending_line(4096, Clock::duration::zero(), 4 * kManagementChallengeLineLimit,
                                           ManagementLimits{});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().text(), "management challenge line is too long");
}

TEST(HostileListener, TricklingChallengeLineRunsIntoTheTimeLimitOfTheWholeWait) {
  // Every read is answered within a few milliseconds, but the line never ends: the limit
  // counts from the start of the wait, not from the last byte. At 512 bytes per 5 ms at most
  // 21 KiB have arrived when 200 ms are up; without that limit the cap would end it later.
  ManagementLimits limits;
  limits.challenge = 200ms;
  auto outcome = against_never_ending_line(512, 5ms, 4 * kManagementChallengeLineLimit, limits);
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message(), "wait for management challenge timed out");
  EXPECT_NE(outcome.result.error().cause(), nullptr);
  EXPECT_LT(outcome.sent, kManagementChallengeLineLimit);
}

}  // namespace
}  // namespace zorv
