// The connect command around establishment: replacing a session, a failed attempt beside a
// live session, and the checks made before anything is sent.
#include "guidance_texts.hpp"
#include "session_fixture.hpp"

namespace zorv::test {
namespace {

// The Session fixture already holds connection 1, so this connect opens connection 2 and makes the
// client retire the first one.
TEST(Connect, ReplacesTheSessionInOrder) {
  Session s;
  ASSERT_TRUE(s.client.call("connect", connect_args(settings_for(s.broker.port()))));
  ASSERT_EQ(s.broker.connections(), 2u);

  // The old session's CLOSE and note come first, then the new session's note.
  auto monitor = s.client.monitor();
  const int close_entry = index_of(monitor, "sent CLOSE record");
  const int closed_note = index_of(monitor, "Local ZORV session closed");
  const int connected_note = index_of(monitor, "Connected and authenticated; Broker session conn-2");
  // index_of gives -1 for a missing text. Once close_entry is 0 or more, the two comparisons below
  // also prove that both notes exist, because -1 would fail them.
  ASSERT_GE(close_entry, 0);
  EXPECT_LT(close_entry, closed_note);
  EXPECT_LT(closed_note, connected_note);
  EXPECT_EQ(index_of(monitor, "sent CLOSE record", close_entry + 1), -1);
  auto closes = s.broker.wait_for(wire::CLOSE);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].connection, 1u);

  auto events = s.client.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "connected");
  EXPECT_EQ(events[0]["detail"], "Connected to 127.0.0.1:" + std::to_string(s.broker.port()));
  EXPECT_GE(std::stoull(text(events[0], "at")), std::stoull(text(monitor[closed_note], "at")));
  EXPECT_EQ(s.client.status()["connectionId"], "conn-2");

  // The old stream ending later ends only the old reader: the new session stays.
  s.broker.send(Reply::close(), 1);
  // The old reader stops on its own time, hence the polling. The events are then read once without
  // a further wait, so the disconnected event has to be queued by the time this note is visible.
  ASSERT_TRUE(SessionClient::eventually([&] {
    return !with_detail(s.client.monitor(), "TCP reader stopped: ", true).empty();
  }));
  events = s.client.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "disconnected");
  EXPECT_EQ(s.client.status()["connectionId"], "conn-2");
  ASSERT_TRUE(s.client.call("tcp_ping"));
  EXPECT_EQ(s.broker.received(wire::PING).back().connection, 2u);
}

TEST(Connect, FailedAttemptLeavesTheSessionConnected) {
  Session s;
  ScriptedBroker refusing;
  refusing.script([](BrokerScript& script) { script.auth_error = json{{"code", "nope"}}; });
  auto result = s.client.call("connect", connect_args(settings_for(refusing.port())));
  ASSERT_FALSE(result);
  // 12 is the length of "\nNext step: " with its newline, so the comparison covers exactly the
  // guidance at the end of the report.
  EXPECT_EQ(result.error().text().substr(result.error().text().find("\nNext step: ") + 12), guidance::kLogin);
  auto status = s.client.status();
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["connectionId"], "conn-1");
  ASSERT_TRUE(s.client.call("publish_utf8", json{{"topic", "t"}, {"payload", "still here"}}));
  EXPECT_EQ(s.broker.received(wire::PUBLISH).size(), 1u);
  // The live session is closed only after a new one has authenticated; a CLOSE here would mean it
  // was given up before the attempt was decided.
  EXPECT_EQ(s.broker.count(wire::CLOSE), 0u);
  for (const auto& e : s.client.events()) EXPECT_NE(e["kind"], "connected");
}

// Broker and client are shared by all rows, so the accepted row must stay last: the rows before it
// expect zero connections and an empty monitor. Blank host and client ID count as missing, while a
// password of one space is valid and must arrive untrimmed.
TEST(Connect, RequiredSettingsAreCheckedBeforeAnythingIsSent) {
  ScriptedBroker broker;
  SessionClient client;
  const std::string required = "Broker host, client ID, username, and password are required";
  struct Case {
    const char* key;
    json value;
    bool accepted;
  } cases[] = {
      {"host", "   ", false}, {"clientId", "\t", false}, {"username", "", false},
      {"password", "", false}, {"password", " ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    json settings = settings_for(broker.port());
    settings[c.key] = c.value;
    auto result = client.call("connect", connect_args(settings));
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(broker.received(wire::AUTH).back().header()["password"], " ");
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), required);
    EXPECT_TRUE(client.monitor().empty());
    EXPECT_EQ(broker.connections(), 0u);
  }
  // An absent key must be refused just like an empty one. The count stays at 1, the connection
  // left by the accepted row.
  json without_password = settings_for(broker.port());
  without_password.erase("password");
  EXPECT_FALSE(client.call("connect", connect_args(without_password)));
  EXPECT_EQ(broker.connections(), 1u);
}

}  // namespace
}  // namespace zorv::test
