// The Broker session through the real zorv-cli process (JSON lines on stdin and stdout).
#include <gtest/gtest.h>

#include "guidance_texts.hpp"
#include "support/cli_process.hpp"
#include "support/scripted_broker.hpp"
#include "support/session_client.hpp"

namespace zorv::test {
namespace {

using ojson = nlohmann::ordered_json;

TEST(CliSession, ASessionFromConnectToDisconnect) {
  CliProcess cli;
  ScriptedBroker broker;
  // Set after construction because the answer carries the public key that the broker object itself
  // holds.
  broker.script([&](BrokerScript& s) { s.hello_ack = aes_only_policy(broker.static_public_key()); });
  json settings = settings_for(broker.port());
  settings["aesOnlyBrokerPublicKey"] = broker.static_public_key();

  // ordered_json compares members in order, so these checks also fix the order of the fields in
  // the output line.
  EXPECT_EQ(cli.call(1, "connect", connect_args(settings)), ojson::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(cli.call(2, "subscribe", json{{"filter", "a/#"}, {"from", "latest"}, {"workerId", "w1"}}),
            ojson::parse(R"({"id":2,"ok":null})"));
  // An id may be a string as well as a number and comes back in the same form.
  EXPECT_EQ(cli.call("three", "publish_utf8", json{{"topic", "a/b"}, {"payload", "hello"}}),
            ojson::parse(R"({"id":"three","ok":null})"));
  broker.send(Reply::record(wire::MESSAGE, json{{"subscriptionId", "s9"}, {"topic", "a/b"}, {"topicSequence", 7}},
                            bytes_of("hi")));
  // Waiting for the acknowledgement makes sure the message has reached the client before the
  // events are drained.
  ASSERT_EQ(broker.wait_for(wire::MSG_ACK).size(), 1u);

  auto events = cli.call(4, "drain_events")["ok"];
  ASSERT_EQ(events.size(), 4u);  // newest first
  EXPECT_EQ(events[0]["kind"], "message");
  EXPECT_EQ(events[0]["payloadBase64"], "aGk");
  EXPECT_EQ(events[1]["kind"], "published");
  EXPECT_EQ(events[2]["kind"], "subscribed");
  EXPECT_EQ(events[3]["kind"], "connected");
  EXPECT_EQ(cli.call(5, "session_status"),
            ojson::parse(R"({"id":5,"ok":{"connected":true,"connectionId":"conn-1","encrypted":true,)"
                         R"("udpBound":false,"detail":null}})"));
  EXPECT_EQ(cli.call(6, "disconnect"), ojson::parse(R"({"id":6,"ok":null})"));
  // Disconnect ends the session but not the process, which goes on answering calls, here with an
  // error.
  EXPECT_EQ(cli.call(7, "publish_utf8", json{{"topic", "a/b"}, {"payload", "late"}}),
            ojson::parse(R"({"id":7,"error":"No active ZORV session"})"));
  EXPECT_EQ(cli.finish(), 0);
  ASSERT_EQ(broker.wait_for(wire::CLOSE).size(), 1u);
  EXPECT_EQ(broker.errors(), std::vector<std::string>{});
}

TEST(CliSession, RefusedConnectionGivesItsGuidance) {
  std::uint16_t closed_port = 0;
  {
    ScriptedBroker gone;
    // Only the number outlives the block; the broker is gone by the time the client connects, so
    // the connect is refused.
    closed_port = gone.port();
  }
  CliProcess cli;
  auto answer = cli.call(1, "connect", connect_args(settings_for(closed_port)));
  const std::string error = answer["error"].get<std::string>();
  // rfind with position 0 tests only the start of the text. The system's own reason follows the
  // last ": " and is left out of the comparison, as its wording may vary.
  EXPECT_EQ(error.rfind("Target: 127.0.0.1:" + std::to_string(closed_port) + "\nMode: " + guidance::kModePlain +
                            "\nDetails: open TCP connection to 127.0.0.1:" + std::to_string(closed_port) + ": ",
                        0),
            0u)
      << error;
  // 12 is the length of "\nNext step: ", so the comparison covers everything after the label up to
  // the end of the error.
  EXPECT_EQ(error.substr(error.find("\nNext step: ") + 12), guidance::kRefused);
  EXPECT_EQ(cli.finish(), 0);
}

// The child inherits the private trust store: TLS with the test CA works end to end.
TEST(CliSession, TlsWithTheTestAuthority) {
  // Must come before the CliProcess is created, since a child gets its environment when it starts.
  trust_only_test_ca();
  BrokerScript script;
  script.tls = test_certificates().trusted;
  script.hello_ack = policy(true, true);
  CliProcess cli;
  ScriptedBroker broker(std::move(script));
  json settings = settings_for(broker.port());
  settings["tls"] = true;
  // Replaces the numeric address from settings_for, so the connection is made by host name, the
  // name a TLS client checks the certificate against.
  settings["host"] = "localhost";
  EXPECT_EQ(cli.call(1, "connect", connect_args(settings)), ojson::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(cli.call(2, "tcp_ping"), ojson::parse(R"({"id":2,"ok":null})"));
  // The ok answer is not enough: the Broker must have received exactly one PING.
  auto ping = broker.wait_for(wire::PING);
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].record.seq, 1u);
  EXPECT_EQ(cli.finish(), 0);
}

}  // namespace
}  // namespace zorv::test
