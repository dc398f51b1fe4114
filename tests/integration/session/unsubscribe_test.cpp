// unsubscribe and list_subscriptions against the scripted Broker: the session's list from
// SUB_ACK on, the UNSUBSCRIBE exchange, its refusals and its notes.
#include "session_fixture.hpp"

namespace zorv::test {
namespace {

// Record types as they appear on the wire, compared with the type of a received record and used to
// build the answer.
constexpr std::uint8_t kUnsubscribe = 22, kUnsubAck = 23;

// Arguments for a subscribe command. Unsubscribe takes no `from`, so its arguments are written out
// where they are needed.
json sub(const std::string& filter, const std::string& from, const std::string& worker) {
  return json{{"filter", filter}, {"from", from}, {"workerId", worker}};
}

// The Broker answers UNSUBSCRIBE with UNSUB_ACK, or with ERROR for the identifiers in `unknown`.
void answer_unsubscribe(ScriptedBroker& broker, std::vector<std::string> unknown = {}) {
  // `unknown` is copied into both lambdas because the handler stays with the Broker after this
  // function has returned; a reference would dangle.
  broker.script([unknown](BrokerScript& script) {
    script.on_record = [unknown](const Received& r) -> std::optional<Replies> {
      // Other records get the Broker's usual answer, so subscribing keeps working while this
      // handler is installed.
      if (r.type() != kUnsubscribe) return std::nullopt;
      const std::string id = r.header()["subscriptionId"].get<std::string>();
      // With `unknown` holding "x", an UNSUBSCRIBE for "x" gets ERROR and one for "y" gets
      // UNSUB_ACK. With the default empty list, each UNSUBSCRIBE is acknowledged.
      if (std::find(unknown.begin(), unknown.end(), id) != unknown.end())
        return Replies{answer(r, wire::ERROR, json{{"code", "unknown_subscription"}})};
      return Replies{answer(r, kUnsubAck)};
    };
  });
}

// The first two subscriptions share filter and worker and differ in `from`; the third differs in
// both filter and worker. Ending one without an identifier removes the second, ending one by
// identifier removes the third, and the first remains.
TEST(Unsubscribe, ListFollowsSubscribeAndUnsubscribe) {
  Session s;
  answer_unsubscribe(s.broker);
  EXPECT_EQ(s.client.call("list_subscriptions")->dump(), "[]");
  ASSERT_TRUE(s.client.call("subscribe", sub("demo/#", "latest", "w1")));
  ASSERT_TRUE(s.client.call("subscribe", sub("demo/#", "earliest", "w1")));
  ASSERT_TRUE(s.client.call("subscribe", sub("demo/+", "latest", "w2")));
  auto sent = s.broker.received(wire::SUBSCRIBE);
  ASSERT_EQ(sent.size(), 3u);
  // The client chooses the identifiers, so the test reads them from the SUBSCRIBE headers it sent.
  // Index 0 is the oldest subscription.
  auto id = [&](std::size_t i) { return sent[i].header()["subscriptionId"].get<std::string>(); };

  auto listed = s.client.call("list_subscriptions");
  ASSERT_TRUE(listed);
  // Comparing dumps fixes the order of members as well as of entries: the list runs in the order
  // of subscribing.
  EXPECT_EQ(listed->dump(), ordered_json::parse(R"([
      {"filter":"demo/#","from":"latest","workerId":"w1","subscriptionId":")" + id(0) + R"("},
      {"filter":"demo/#","from":"earliest","workerId":"w1","subscriptionId":")" + id(1) + R"("},
      {"filter":"demo/+","from":"latest","workerId":"w2","subscriptionId":")" + id(2) + R"("}])")
                                .dump());
  s.client.events();
  s.client.monitor();

  // Without an identifier the newest subscription with that filter and worker ends.
  ASSERT_TRUE(s.client.call("unsubscribe", json{{"filter", "demo/#"}, {"workerId", "w1"}}));
  auto unsubscribed = s.broker.received(kUnsubscribe);
  ASSERT_EQ(unsubscribed.size(), 1u);
  // id(0) and id(1) both match the filter and worker, and id(1) is the newer. The request
  // identifier is generated, so it is taken from the record itself; the rest of the header, member
  // order included, must match exactly.
  EXPECT_EQ(unsubscribed[0].record.header_text,
            R"({"requestId":")" + unsubscribed[0].request_id() + R"(","subscriptionId":")" + id(1) + R"("})");
  EXPECT_TRUE(unsubscribed[0].record.payload.empty());

  // With one, exactly that subscription ends.
  ASSERT_TRUE(s.client.call("unsubscribe", json{{"filter", "demo/+"}, {"workerId", "w2"}, {"subscriptionId", id(2)}}));
  listed = s.client.call("list_subscriptions");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["subscriptionId"], id(0));

  auto events = s.client.events();  // oldest first
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "unsubscribed");
  EXPECT_EQ(events[0]["detail"], "Subscription removed for w1");
  // For this event the topic member holds the subscription's filter, wildcards included, not the
  // topic of a message.
  EXPECT_EQ(events[0]["topic"], "demo/#");
  EXPECT_EQ(events[1]["topic"], "demo/+");

  // The entries of one unsubscribe, like those of a subscribe.
  auto monitor = s.client.monitor();
  // The log also holds the entries of the second unsubscribe, so the count is a lower bound and
  // only the first five are compared. The check must come first, or the loop could index past the
  // end.
  ASSERT_GE(monitor.size(), 5u);
  std::vector<std::string> details;
  for (std::size_t i = 0; i < 5; ++i) details.push_back(text(monitor[i], "detail"));
  EXPECT_EQ(details, (std::vector<std::string>{"UNSUBSCRIBE requested for demo/# (worker w1)",
                                               "Waiting for UNSUBSCRIBE response", "sent UNSUBSCRIBE record",
                                               "received UNSUB_ACK record", "Received UNSUB_ACK response"}));
  EXPECT_EQ(text(monitor[0], "category"), "command");
  // The logged identifier must be the one on the wire, so that an entry can be matched to its
  // request.
  EXPECT_EQ(text(monitor[2], "requestId"), unsubscribed[0].request_id());
}

TEST(Unsubscribe, RefusalsLeaveTheListAsItWas) {
  Session s;
  ASSERT_TRUE(s.client.call("subscribe", sub("a/#", "latest", "w1")));
  // Indexing the first record is possible because the subscribe has succeeded, so the Broker has
  // read and answered it. The identifier is needed before the refusing handler can be installed.
  const std::string id = s.broker.received(wire::SUBSCRIBE)[0].header()["subscriptionId"].get<std::string>();
  answer_unsubscribe(s.broker, {id});
  s.client.events();
  s.client.monitor();
  // The first five cases are refused by the client before anything is sent; the last reaches the
  // Broker and is refused there. An identifier that does not match is an error even when filter
  // and worker do: it does not fall back to the newest match.
  struct Case {
    json args;
    std::string error;
    std::size_t sent;  // UNSUBSCRIBE records the Broker has read afterwards
  } cases[] = {
      {json{{"filter", "b/#"}, {"workerId", "w1"}}, "no active subscription to b/# for w1", 0},
      {json{{"filter", "a/#"}, {"workerId", "w2"}}, "no active subscription to a/# for w2", 0},
      {json{{"filter", "a/#"}, {"workerId", "w1"}, {"subscriptionId", "other"}}, "no active subscription to a/# for w1",
       0},
      {json{{"filter", "a/#"}}, "missing field `workerId`", 0},
      {json{{"filter", "a/#"}, {"workerId", "w1"}, {"subscriptionId", 5}},
       "invalid type for `subscriptionId`: expected a string", 0},
      {json{{"filter", "a/#"}, {"workerId", "w1"}}, "Broker rejected UNSUBSCRIBE: unknown_subscription", 1},
  };
  // The order of the cases matters. The Broker's received records add up over the session, so a
  // case expecting 0 placed after the one that sends would find 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(s.client.error_of("unsubscribe", c.args), c.error);
    EXPECT_EQ(s.broker.received(kUnsubscribe).size(), c.sent);
    EXPECT_TRUE(s.client.events().empty());
    // A refusal by the client must leave no note. The last case does send a record, so its monitor
    // entries are not checked here.
    if (c.sent == 0) {
      EXPECT_TRUE(s.client.monitor().empty());
    }
    // The entry survives the Broker's ERROR too, so a subscription may leave the list only once
    // UNSUB_ACK has arrived, not when the request is sent.
    EXPECT_EQ(s.client.call("list_subscriptions")->size(), 1u);
  }
  // A refused UNSUBSCRIBE is an ordinary error and the session stays usable, whereas a refused
  // ping ends it.
  EXPECT_EQ(s.client.status()["connected"], true);
}

// Without a session the two commands differ: unsubscribe fails, while list_subscriptions succeeds
// with an empty list.
TEST(Unsubscribe, NoSessionAndEndedSession) {
  SessionClient client;
  EXPECT_EQ(client.error_of("unsubscribe", json{{"filter", "a"}, {"workerId", "w"}}), "No active ZORV session");
  EXPECT_EQ(client.call("list_subscriptions")->dump(), "[]");

  // A session's subscriptions end with it: a new session starts with none.
  ScriptedBroker broker;
  connect(client, broker, Protection::plain);
  ASSERT_TRUE(client.call("subscribe", sub("a/#", "latest", "w1")));
  EXPECT_EQ(client.call("list_subscriptions")->size(), 1u);
  // Connects again without disconnecting first, so the new session replaces a live one. The list
  // must be empty even though the old subscription was never ended by a command.
  connect(client, broker, Protection::plain);
  EXPECT_EQ(client.call("list_subscriptions")->dump(), "[]");
  ASSERT_TRUE(client.call("disconnect"));
  EXPECT_EQ(client.call("list_subscriptions")->dump(), "[]");
}

}  // namespace
}  // namespace zorv::test
