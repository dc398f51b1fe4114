// UNSUBSCRIBE against zorv-devbroker: through zorv-cli (a duplicate subscription is seen and
// removed) and record by record (delivery stops at once; an unknown identifier is refused).
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "raw_client.hpp"

namespace zorv::devbroker::test {
namespace {

TEST(Unsubscribe, RemovedSubscriptionsNoLongerDeliver) {
  DevBroker broker;
  Cli cli;
  cli.ok("connect", json{{"settings", demo_session_settings(broker.facts())}});
  for (const char* filter : {"demo/#", "demo/#", "demo/+"})
    cli.ok("subscribe", json{{"filter", filter}, {"from", "latest"}, {"workerId", "w1"}});
  EXPECT_EQ(cli.ok("list_subscriptions").size(), 3u);

  cli.ok("publish_utf8", json{{"topic", "demo/a"}, {"payload", "one"}});
  auto events = cli.events_until([](const auto& e) { return of_kind(e, "message").size() >= 3; });
  EXPECT_EQ(of_kind(events, "message").size(), 3u);

  cli.ok("unsubscribe", json{{"filter", "demo/#"}, {"workerId", "w1"}});
  cli.ok("unsubscribe", json{{"filter", "demo/+"}, {"workerId", "w1"}});
  auto left = cli.ok("list_subscriptions");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["filter"], "demo/#");
  EXPECT_EQ(cli.error("unsubscribe", json{{"filter", "demo/+"}, {"workerId", "w1"}}),
            "no active subscription to demo/+ for w1");

  cli.ok("publish_utf8", json{{"topic", "demo/a"}, {"payload", "two"}});
  // The PONG is read after every MESSAGE the publish caused, so one drain then holds them all.
  cli.ok("tcp_ping");
  events = cli.events_until([](const auto& e) { return !of_kind(e, "message").empty(); });
  auto messages = of_kind(events, "message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(payload_text(messages[0]), "two");
}

TEST(Unsubscribe, AnsweredWithItsRequestIdOrRefused) {
  DevBroker broker;
  const json& f = broker.facts();
  RawClient client(f.at("port"));
  ASSERT_TRUE(client.log_in(f.at("clientId"), f.at("username"), f.at("password")));

  // Retained messages whose replay is still queued when the UNSUBSCRIBE arrives never go out.
  for (int i = 1; i <= 50; ++i) {
    client.send(RecordType::publish, json{{"requestId", "p" + std::to_string(i)}, {"topic", "un/t"}}, "x");
    auto ack = client.receive();
    ASSERT_TRUE(ack && ack->record_type == RecordType::pub_ack);
  }
  client.send(RecordType::subscribe, json{{"filter", "un/#"},
                                          {"from", "earliest"},
                                          {"requestId", "s1"},
                                          {"subscriptionId", "sub1"},
                                          {"workerId", "w"}});
  client.send(RecordType::unsubscribe, json{{"requestId", "u1"}, {"subscriptionId", "sub1"}});
  client.send(RecordType::unsubscribe, json{{"requestId", "u2"}, {"subscriptionId", "sub1"}});
  client.send(RecordType::publish, json{{"requestId", "p-last"}, {"topic", "un/t"}}, "late");

  std::vector<std::string> answers;
  std::size_t messages = 0;
  for (;;) {
    auto r = client.receive();
    ASSERT_TRUE(r.has_value());
    if (r->record_type == RecordType::message) {
      ++messages;
      continue;
    }
    std::string line = std::string(record_type_name(r->record_type)) + " " + r->header.value("requestId", "");
    if (r->record_type == RecordType::error) line += " " + r->header.value("code", "");
    answers.push_back(line);
    if (r->record_type == RecordType::pub_ack) break;
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"SUB_ACK s1", "UNSUB_ACK u1", "ERROR u2 unknown_subscription",
                                               "PUB_ACK p-last"}));
  // Some of the replay may have been written before the UNSUBSCRIBE was read; never all of it,
  // and nothing after it: the late publish is not delivered.
  EXPECT_LT(messages, 51u);
}

}  // namespace
}  // namespace zorv::devbroker::test
