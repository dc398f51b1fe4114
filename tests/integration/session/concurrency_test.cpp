// Commands running at the same time on one session, and a connect that replaces the session
// under them. The Broker parses every byte it reads, so interleaved records, a wrong `seq`
// order or a bad tag would show up in its errors.
#include <gmock/gmock.h>

#include "core/session/connection.hpp"
#include "session_fixture.hpp"

namespace zorv::test {
namespace {

constexpr int kEach = 12;

// A large publish, different for each i.
std::future<CommandResult> client_publish(SessionClient& client, int i) {
  return client.start("publish_utf8", json{{"topic", "t"}, {"payload", std::string(60000 + i, static_cast<char>('a' + i))}});
}

// Starts kEach publishes (large payloads), subscribes and stream pings at once.
std::vector<std::future<CommandResult>> start_mix(SessionClient& client) {
  std::vector<std::future<CommandResult>> running;
  for (int i = 0; i < kEach; ++i) {
    running.push_back(client_publish(client, i));
    running.push_back(
        client.start("subscribe", json{{"filter", std::string(900, 'f')}, {"from", "latest"}, {"workerId", "w"}}));
    running.push_back(client.start("tcp_ping"));
  }
  return running;
}

TEST(Concurrency, CommandsShareOneSession) {
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    SCOPED_TRACE(name_of(p));
    Session s(p);
    auto running = start_mix(s.client);
    // Meanwhile the Broker delivers messages, which the reader acknowledges on the same stream.
    Replies messages;
    for (int i = 1; i <= kEach; ++i) messages.push_back(message(static_cast<std::uint64_t>(i), std::string(30000, 'm')));
    s.broker.send(messages);
    for (auto& f : running) {
      auto result = f.get();
      EXPECT_TRUE(result) << result.error().text();
    }
    ASSERT_EQ(s.broker.wait_for(wire::MSG_ACK, kEach).size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});

    // Publishes go out one after another, so their numbers rise on the wire.
    auto publishes = s.broker.received(wire::PUBLISH);
    ASSERT_EQ(publishes.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(publishes[i].header()["publisherSequence"], i + 1);
    EXPECT_EQ(s.broker.received(wire::SUBSCRIBE).size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(s.broker.received(wire::PING).size(), static_cast<std::size_t>(kEach));
    if (p == Protection::aes_only) {
      // Every record after AUTH is protected, numbered 2, 3, ... in the order it reached the wire.
      std::uint64_t expected = 2;
      for (const auto& r : s.broker.received()) {
        if (r.record.flags == 1 && r.type() != wire::AUTH) {
          EXPECT_EQ(r.record.seq, expected++);
        }
      }
      EXPECT_EQ(expected, 2u + 4 * kEach);
    }
    EXPECT_EQ(s.client.app()->connection->pending_requests(), 0u);

    std::map<std::string, int> kinds;
    for (const auto& e : s.client.events()) ++kinds[text(e, "kind")];
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"message", kEach}, {"published", kEach}, {"subscribed", kEach}}));
  }
}

TEST(Concurrency, ConnectReplacesTheSessionUnderRunningCommands) {
  Session s(Protection::aes_only);
  auto running = start_mix(s.client);
  auto reconnect = s.client.start("connect", connect_args(settings_for(s.broker, Protection::aes_only)));
  auto connected = reconnect.get();
  ASSERT_TRUE(connected) << connected.error().text();
  // Commands that fetched the old session finish on it; those that came later use the new one.
  for (auto& f : running) {
    auto result = f.get();
    EXPECT_TRUE(result) << result.error().text();
  }
  EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});
  EXPECT_EQ(s.client.status()["connectionId"], "conn-2");
  auto publishes = s.broker.received(wire::PUBLISH);
  ASSERT_EQ(publishes.size(), static_cast<std::size_t>(kEach));
  for (int i = 0; i < kEach; ++i) EXPECT_EQ(publishes[i].header()["publisherSequence"], i + 1);
  auto closes = s.broker.wait_for(wire::CLOSE);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].connection, 1u);

  auto monitor = s.client.monitor();
  EXPECT_LT(index_of(monitor, "Local ZORV session closed"),
            index_of(monitor, "Connected and authenticated; Broker session conn-2"));
  ASSERT_TRUE(s.client.call("tcp_ping"));
  EXPECT_EQ(s.broker.received(wire::PING).back().connection, 2u);
}

// Requests wait for answers the Broker never gives while disconnect runs beside them and more
// commands arrive. Disconnect answers at once; the waiting requests end at their own time limit
// (the end of the session leaves them to it), and commands that come after find no session.
TEST(Concurrency, DisconnectDuringRequests) {
  BrokerScript script;
  script.on_record = [](const Received& r) -> std::optional<Replies> {
    if (r.type() == wire::PUBLISH || r.type() == wire::PING) return Replies{};
    return std::nullopt;
  };
  Session s(Protection::aes_only, std::move(script));
  auto connection = s.client.app()->connection;
  ASSERT_TRUE(connection);

  // One publish at a time goes out (the others would queue behind it), pings all at once.
  std::vector<std::future<CommandResult>> waiting;
  waiting.push_back(client_publish(s.client, 0));
  for (int i = 0; i < kEach; ++i) waiting.push_back(s.client.start("tcp_ping"));
  ASSERT_TRUE(s.broker.wait_count(wire::PUBLISH, 1));
  ASSERT_TRUE(s.broker.wait_count(wire::PING, kEach));

  auto disconnect = s.client.start("disconnect");
  std::vector<std::future<CommandResult>> racing;
  for (int i = 0; i < kEach; ++i) {
    racing.push_back(s.client.start("session_status"));
    racing.push_back(s.client.start("tcp_ping"));
  }
  auto disconnected = disconnect.get();
  ASSERT_TRUE(disconnected) << disconnected.error().text();
  EXPECT_EQ(s.broker.wait_for(wire::CLOSE).size(), 1u);

  // Commands that raced disconnect either found no session or ran on the old one, where a
  // status answers and a ping waits out its time limit like the requests before it.
  for (auto& f : racing) {
    auto result = f.get();
    if (!result) {
      EXPECT_THAT(result.error().text(), ::testing::AnyOf("No active ZORV session",
                                                          "ZORV request timed out: deadline has elapsed"));
    }
  }
  for (auto& f : waiting) {
    auto result = f.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "ZORV request timed out: deadline has elapsed");
  }
  EXPECT_EQ(connection->pending_requests(), 0u);
  EXPECT_EQ(s.client.status()["connected"], false);
  auto after = s.client.call("tcp_ping");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "No active ZORV session");
  EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorv::test
