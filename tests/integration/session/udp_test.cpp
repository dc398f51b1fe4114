// The UDP association and the pings: bind and ping, plain and protected, and the failures
// that end the session for the application.
#include "session_fixture.hpp"

namespace zorv::test {
namespace {

// Takes the detail of each entry in log order. Comparing the result with a full list therefore
// also catches extra, missing or reordered entries.
std::vector<std::string> details(const std::vector<ordered_json>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(text(e, "detail"));
  return out;
}

TEST(Udp, BindAndPing) {
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    SCOPED_TRACE(name_of(p));
    Session s(p);
    const bool protected_session = p == Protection::aes_only;
    ASSERT_TRUE(s.client.call("tcp_ping"));  // stream records do not move the UDP sequence
    s.client.monitor();

    ASSERT_TRUE(s.client.call("udp_bind"));
    auto binds = s.broker.received(wire::UDP_BIND, true);
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].connection, 1u);
    EXPECT_EQ(binds[0].record.flags, protected_session ? 1 : 0);
    json expected_bind{{"udpAssociationToken", "udp-1"}};
    // The sequence starts at 1 although the stream has already carried a protected ping, because
    // datagrams are counted separately from stream records. A plain session has no `seq` member at
    // all.
    if (protected_session) expected_bind["seq"] = 1;
    EXPECT_EQ(binds[0].header(), expected_bind);
    auto monitor = s.client.monitor();
    EXPECT_EQ(details(monitor), (std::vector<std::string>{"UDP binding requested", "sent UDP_BIND record",
                                                          "received UDP_BIND_ACK record", "UDP association bound"}));
    EXPECT_EQ(monitor[1]["protocol"], "udp");
    EXPECT_EQ(monitor[1]["encrypted"], protected_session);
    EXPECT_EQ(monitor[1]["payloadBytes"], 0);
    EXPECT_EQ(monitor[1]["sequence"], nullptr);  // the header as built, before protection
    // The size is that of the datagram as the Broker read it, protection included, while the
    // sequence above is null. One entry thus mixes the header before protection with the size
    // after it.
    EXPECT_EQ(monitor[1]["wireBytes"], binds[0].record.raw.size());
    EXPECT_EQ(monitor[2]["encrypted"], protected_session);
    EXPECT_EQ(text(monitor[1], "remote"), "127.0.0.1:" + std::to_string(s.broker.port()));
    EXPECT_EQ(text(monitor[1], "local").rfind("127.0.0.1:", 0), 0u);  // the connected UDP socket
    // This note reports a change of state rather than a record, so it carries no local address,
    // unlike the sent entry.
    EXPECT_EQ(monitor[3]["local"], nullptr);

    ASSERT_TRUE(s.client.call("udp_ping"));
    ASSERT_TRUE(s.client.call("udp_ping"));
    auto pings = s.broker.received(wire::PING, true);
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_TRUE(pings[0].header()["timestamp"].is_number_unsigned());
    EXPECT_EQ(pings[0].header()["udpAssociationToken"], "udp-1");
    if (protected_session) {
      // Binding and pinging share one counter: the bind took 1, so the two pings take 2 and 3. A
      // counter restarted for pings would fail here.
      EXPECT_EQ(pings[0].record.seq, 2u);
      EXPECT_EQ(pings[1].record.seq, 3u);
    }
    monitor = s.client.monitor();
    EXPECT_EQ(details(monitor), (std::vector<std::string>{"UDP PING requested", "sent PING record",
                                                          "received PONG record", "UDP PING requested",
                                                          "sent PING record", "received PONG record"}));
    auto status = s.client.status();
    EXPECT_EQ(status["udpBound"], true);
    EXPECT_EQ(status["encrypted"], protected_session);

    // Bound once: a second bind sends nothing and writes only its command note.
    ASSERT_TRUE(s.client.call("udp_bind"));
    EXPECT_EQ(s.broker.received(wire::UDP_BIND, true).size(), 1u);
    EXPECT_EQ(details(s.client.monitor()), std::vector<std::string>{"UDP binding requested"});
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // errors the Broker collected.
    EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});
  }
}

// Every failure of a UDP or ping command removes the session from the application.
TEST(Udp, FailuresEndTheSession) {
  // One way to fail: `script` prepares the Broker, then `commands` run in order on a fresh
  // session. The last must fail with exactly `error`; those before it must succeed.
  struct Case {
    const char* name;
    std::function<void(BrokerScript&)> script;
    std::vector<const char*> commands;  // the last one fails
    std::string error;
  } cases[] = {
      {"no token", [](BrokerScript& s) { s.auth_ok = json{{"connectionId", "c"}}; }, {"udp_bind"},
       "Broker did not provide a UDP association token"},
      {"bind answered with PONG",
       [](BrokerScript& s) {
         // Every datagram is answered with PONG, so the bind receives a well-formed record of the
         // wrong type and must reject it by type.
         s.on_datagram = [](const Received&) { return std::optional<Replies>(Replies{Reply::record(wire::PONG)}); };
       },
       {"udp_bind"}, "expected UDP_BIND_ACK"},
      {"bind answered with garbage",
       [](BrokerScript& s) {
         s.on_datagram = [](const Received&) {
           return std::optional<Replies>(Replies{Reply::bytes(Bytes{'Z', 'S', 1, 41, 0, 0, 2, 0, 0, 0, 0, '{', '}'})});
         };
       },
       {"udp_bind"}, "invalid ZORV datagram"},
      {"ping answered with UDP_BIND_ACK",
       [](BrokerScript& s) {
         // The same answer serves both commands: it is the right one for the bind, which succeeds,
         // and the wrong one for the ping that follows.
         s.on_datagram = [](const Received&) {
           return std::optional<Replies>(Replies{Reply::record(wire::UDP_BIND_ACK)});
         };
       },
       {"udp_bind", "udp_ping"}, "expected UDP PONG"},
      {"ping before bind", [](BrokerScript&) {}, {"udp_ping"}, "UDP has not been bound"},
      {"stream ping refused",
       [](BrokerScript& s) {
         s.on_record = [](const Received& r) -> std::optional<Replies> {
           // Returning nullopt leaves a record to the Broker's usual handling. Without this test
           // the records exchanged while connecting would be refused as well, and the session
           // would never come up.
           if (r.type() != wire::PING) return std::nullopt;
           return Replies{answer(r, wire::ERROR, json{{"code", "rate_limited"}, {"message", "slow down"}})};
         };
       },
       {"tcp_ping"}, "Broker rejected PING: rate_limited (slow down)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerScript script;
    c.script(script);
    // The script is complete before the session is built, because building it also connects. The
    // case without a token alters the authentication reply, which would be too late to change
    // afterwards.
    Session s(Protection::plain, std::move(script));
    // Stops one short of the end. With {"udp_bind", "udp_ping"} it runs just the bind; with a
    // single command it runs nothing. The list must not be empty, since back() is called on it
    // next.
    for (std::size_t i = 0; i + 1 < c.commands.size(); ++i) ASSERT_TRUE(s.client.call(c.commands[i]));
    EXPECT_EQ(s.client.error_of(c.commands.back()), c.error);
    EXPECT_EQ(s.client.status()["connected"], false);
    // A second look from the command side: the next command is refused for having no session,
    // rather than failing on the old stream.
    EXPECT_EQ(s.client.error_of("tcp_ping"), "No active ZORV session");
    EXPECT_TRUE(s.client.events().empty());  // the reader still runs; nothing ended the stream
  }
}

// The one test that waits out a UDP deadline.
TEST(Udp, SilentBrokerMakesThePingTimeOut) {
  Session s;
  ASSERT_TRUE(s.client.call("udp_bind"));
  // The Broker falls silent only after the bind has been answered; silenced earlier, the bind
  // would fail and the ping would never be reached. An empty list of replies means that the
  // datagram is handled and nothing is sent back, unlike nullopt.
  s.broker.script([](BrokerScript& script) {
    script.on_datagram = [](const Received&) { return std::optional<Replies>(Replies{}); };
  });
  const std::string error = s.client.error_of("udp_ping");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after the prefix is left open, and the next check merely requires that there is some.
  EXPECT_EQ(error.rfind("UDP ping timeout: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("UDP ping timeout: ").size());
  EXPECT_EQ(s.client.status()["connected"], false);
}

}  // namespace
}  // namespace zorv::test
