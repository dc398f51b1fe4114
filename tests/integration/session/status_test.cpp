// session_status and disconnect, and the commands that need a session.
#include <boost/asio/post.hpp>

#include "core/session/connection.hpp"
#include "session_fixture.hpp"

namespace zorv::test {
namespace {

// Joins the member names in stored order with a comma after each, so {"a":1,"b":2} gives "a,b,"
// and an empty object gives an empty string. It lets a test pin the order in which the status is
// written.
std::string keys_of(const ordered_json& object) {
  std::string out;
  for (const auto& [key, value] : object.items()) out += key + ",";
  return out;
}

// The complete status when no session is installed. It is compared as a whole, so a member added
// to or dropped from the status has to be changed here too.
const ordered_json kNoSession = ordered_json::parse(
    R"({"connected":false,"connectionId":null,"encrypted":false,"udpBound":false,"detail":null})");

TEST(Status, BeforeAndAfterDisconnect) {
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    SCOPED_TRACE(name_of(p));
    Session s(p);
    ASSERT_TRUE(s.client.call("udp_bind"));
    auto status = s.client.status();
    EXPECT_EQ(keys_of(status), "connected,connectionId,encrypted,udpBound,detail,");
    // The expected text is assembled because only `encrypted` differs between the two rounds.
    // `udpBound` is true because of the bind just above; a session that has not bound would fail
    // this comparison.
    EXPECT_EQ(status, ordered_json::parse(std::string(R"({"connected":true,"connectionId":"conn-1","encrypted":)") +
                                          (p == Protection::aes_only ? "true" : "false") +
                                          R"(,"udpBound":true,"detail":null})"));
    ASSERT_TRUE(s.client.call("disconnect"));
    // Read straight after disconnect with no polling: the session must already be gone from the
    // status when the command returns, even though the stream may still be open.
    status = s.client.status();
    EXPECT_EQ(status, kNoSession);
    EXPECT_EQ(keys_of(status), keys_of(kNoSession));
  }
}

TEST(Status, CommandsWithoutASession) {
  SessionClient client;
  EXPECT_EQ(client.status(), kNoSession);
  const std::pair<const char*, json> commands[] = {
      {"publish_utf8", json{{"topic", "t"}, {"payload", "p"}}},
      {"subscribe", json{{"filter", "f"}, {"from", "latest"}, {"workerId", "w"}}},
      {"tcp_ping", json::object()},
      {"udp_ping", json::object()},
      {"udp_bind", json::object()},
  };
  for (const auto& [name, args] : commands) EXPECT_EQ(client.error_of(name, args), "No active ZORV session") << name;
  // A command refused for lack of a session leaves no "requested" note, so the session has to be
  // checked before the note is written. Disconnect differs: it writes its note even without a
  // session.
  EXPECT_TRUE(client.monitor().empty());
}

TEST(Disconnect, WithoutASession) {
  SessionClient client;
  auto result = client.call("disconnect");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, nullptr);
  auto monitor = client.monitor();
  ASSERT_EQ(monitor.size(), 1u);
  ordered_json expected = ordered_json::parse(
      R"({"at":"","category":"command","detail":"Disconnect requested","direction":null,"protocol":null,"record":null,)"
      R"("local":null,"remote":null,"encrypted":null,"headerBytes":null,"payloadBytes":null,"wireBytes":null,)"
      R"("topic":null,"sequence":null,"requestId":null})");
  // The time cannot be predicted, so it is copied from the real entry. Comparing the dumps then
  // fixes the rest, including member order and which members are null rather than absent.
  expected["at"] = monitor[0]["at"];
  EXPECT_EQ(monitor[0].dump(), expected.dump());
}

TEST(Disconnect, WithASession) {
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    SCOPED_TRACE(name_of(p));
    Session s(p);
    ASSERT_TRUE(s.client.call("disconnect"));
    auto monitor = s.client.monitor();
    // Connecting drained the log, so these three entries come from disconnect alone: the request,
    // the CLOSE record and the closing note, in that order.
    ASSERT_EQ(monitor.size(), 3u);
    EXPECT_EQ(text(monitor[0], "detail"), "Disconnect requested");
    EXPECT_EQ(text(monitor[1], "direction"), "sent");
    EXPECT_EQ(text(monitor[1], "record"), "CLOSE");
    // The size counts the header text as sent: {} is 2 bytes, while {"seq":2} is 9, since
    // protection adds the sequence member.
    EXPECT_EQ(monitor[1]["headerBytes"], p == Protection::plain ? 2 : 9);  // {} or {"seq":2}
    EXPECT_EQ(text(monitor[2], "category"), "connection");
    EXPECT_EQ(text(monitor[2], "detail"), "Local ZORV session closed");
    EXPECT_EQ(text(monitor[2], "remote"), "127.0.0.1:" + std::to_string(s.broker.port()));

    auto closes = s.broker.wait_for(wire::CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].record.header_text, p == Protection::plain ? "{}" : R"({"seq":2})");
    EXPECT_TRUE(closes[0].record.payload.empty());

    // The reader goes on until the Broker ends the stream; a message meanwhile is still
    // acknowledged, and the end leaves the application without a session.
    s.broker.send(message(4));
    // The acknowledgement shows that the reader outlives the disconnect: the status already
    // reports no session, yet the delivered message is still handled.
    ASSERT_EQ(s.broker.wait_for(wire::MSG_ACK).size(), 1u);
    s.broker.send(Reply::close());
    // Each poll drains the monitor, so the entry that ends the wait is consumed here and cannot be
    // looked up afterwards. The events are left alone until the reader has stopped, which is why
    // both can be checked together below.
    ASSERT_TRUE(SessionClient::eventually([&] {
      return !with_detail(s.client.monitor(), "TCP reader stopped: ", true).empty();
    }));
    auto events = s.client.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["kind"], "message");
    EXPECT_EQ(events[1]["kind"], "disconnected");
    EXPECT_EQ(s.client.status(), kNoSession);
  }
}

// The stream can no longer be written, yet the session is still installed: disconnect still
// answers null and writes both notes.
TEST(Disconnect, WithABrokenStream) {
  Session s;
  auto connection = s.client.app()->connection;
  ASSERT_TRUE(connection);
  std::promise<void> done;
  // The shutdown runs on the connection's strand so that it cannot overlap with the client's own
  // work on the socket. The handler borrows `done` and `connection` by reference, so the test must
  // wait for it before either goes away.
  asio::post(connection->strand, [&] {
    error_code ec;
    // Ends the sending direction and leaves receiving open. The error_code overload keeps a failed
    // shutdown from throwing out of the handler.
    connection->stream->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    done.set_value();
  });
  done.get_future().wait();
  // Gives up the test's own handle, after the handler that uses it has run, so that disconnect
  // works on a connection the test no longer holds.
  connection.reset();

  auto result = s.client.call("disconnect");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, nullptr);
  auto monitor = s.client.monitor();
  std::vector<std::string> details;
  for (const auto& e : monitor) details.push_back(text(e, "detail"));
  // Two entries instead of the three of an intact stream: a CLOSE that could not be written must
  // not be logged as sent.
  EXPECT_EQ(details, (std::vector<std::string>{"Disconnect requested", "Local ZORV session closed"}));
  EXPECT_EQ(s.client.status(), kNoSession);
  EXPECT_EQ(s.broker.count(wire::CLOSE), 0u);
}

}  // namespace
}  // namespace zorv::test
