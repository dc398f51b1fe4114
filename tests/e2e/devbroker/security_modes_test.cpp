// zorv-cli against zorv-devbroker, both as real processes, in each security mode: a session
// with subscription, delivery and acknowledgement, pings and UDP, a refused publish, and a
// later session that resumes from the acknowledged position and learns of a retention gap.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace zorv::devbroker::test {
namespace {

struct Mode {
  const char* name;
  bool tls;
  bool encryption;
};

std::vector<std::string> broker_args(const Mode& m) {
  std::vector<std::string> args{"--retention", "3"};
  if (m.tls) {
    args.insert(args.end(), {"--tls-cert", test_pki().certificate, "--tls-key", test_pki().key, "--tls-required"});
  }
  if (m.encryption) args.push_back("--encryption-required");
  return args;
}

bool has_message(const std::vector<json>& events, const std::string& topic, std::uint64_t sequence) {
  for (const auto& e : of_kind(events, "message", topic)) {
    if (e.value("sequence", json()) == json(sequence)) return true;
  }
  return false;
}

class SecurityModes : public ::testing::TestWithParam<Mode> {};

TEST_P(SecurityModes, SessionDeliveryResumeAndGap) {
  const Mode mode = GetParam();
  DevBroker broker(broker_args(mode));
  const json& facts = broker.facts();
  ASSERT_EQ(facts.at("tls"), mode.tls);
  // Only a Broker without TLS that requires protection offers the AES-only key.
  ASSERT_EQ(facts.at("aesOnlyBrokerPublicKey").is_string(), mode.encryption && !mode.tls);

  Cli subscriber(mode.tls);
  subscriber.ok("connect", {{"settings", demo_session_settings(facts)}});
  auto status = subscriber.ok("session_status");
  EXPECT_EQ(status.at("connected"), true);
  EXPECT_EQ(status.at("encrypted"), mode.encryption);

  subscriber.ok("subscribe", {{"filter", "e2e/#"}, {"from", "latest"}, {"workerId", "w1"}});
  subscriber.ok("publish_utf8", {{"topic", "e2e/a"}, {"payload", "m1"}});
  auto events = subscriber.events_until([](const auto& seen) { return has_message(seen, "e2e/a", 1); });
  auto delivered = of_kind(events, "message", "e2e/a");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(payload_text(delivered[0]), "m1");

  subscriber.ok("tcp_ping");
  subscriber.ok("udp_bind");
  subscriber.ok("udp_ping");
  EXPECT_EQ(subscriber.ok("session_status").at("udpBound"), true);
  EXPECT_EQ(subscriber.error("publish_utf8", {{"topic", "e2e/+"}, {"payload", "x"}}).rfind("Broker rejected PUBLISH: invalid_topic", 0), 0u);

  subscriber.ok("disconnect");
  EXPECT_EQ(subscriber.ok("session_status").at("connected"), false);

  // While the subscriber is away: two more on e2e/a, five on e2e/g (only three are retained).
  {
    Cli publisher(mode.tls);
    publisher.ok("connect", {{"settings", demo_session_settings(facts)}});
    for (const char* text : {"m2", "m3"}) publisher.ok("publish_utf8", {{"topic", "e2e/a"}, {"payload", text}});
    for (int i = 1; i <= 5; ++i) {
      publisher.ok("publish_utf8", {{"topic", "e2e/g"}, {"payload", "g" + std::to_string(i)}});
    }
    publisher.ok("disconnect");
  }

  subscriber.ok("connect", {{"settings", demo_session_settings(facts)}});
  subscriber.ok("subscribe", {{"filter", "e2e/#"}, {"from", "resume"}, {"workerId", "w1"}});
  events = subscriber.events_until(
      [](const auto& seen) { return has_message(seen, "e2e/a", 3) && has_message(seen, "e2e/g", 5); });

  // e2e/a continues after the acknowledged message 1.
  std::vector<std::string> texts;
  for (const auto& e : of_kind(events, "message", "e2e/a")) texts.push_back(payload_text(e));
  EXPECT_EQ(texts, (std::vector<std::string>{"m2", "m3"}));

  // e2e/g was never acknowledged: it starts from the beginning, which has left the retention.
  auto gaps = of_kind(events, "gap");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].at("detail"), "Retention gap: earliest=3, latest=5");
  std::vector<json> g_sequences;
  for (const auto& e : of_kind(events, "message", "e2e/g")) g_sequences.push_back(e.at("sequence"));
  EXPECT_EQ(json(g_sequences), json::parse("[3,4,5]"));

  subscriber.ok("disconnect");

  if (mode.tls) {
    // The TLS Broker requires TLS: a plain session learns so from HELLO_ACK and goes no further.
    json plain = demo_session_settings(facts);
    plain["tls"] = false;
    EXPECT_NE(subscriber.error("connect", {{"settings", plain}}).find("Broker requires TLS"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(DevBroker, SecurityModes,
                         ::testing::Values(Mode{"plain", false, false}, Mode{"tls", true, false},
                                           Mode{"tls_encrypted", true, true}, Mode{"aes_only", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorv::devbroker::test
