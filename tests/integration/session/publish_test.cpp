// publish_utf8 and subscribe against the scripted Broker: publisher identity and sequences,
// retries, limits, monitor notes, the SUBSCRIBE header and the request bookkeeping.
#include <atomic>

#include "session_fixture.hpp"

namespace zorv::test {
namespace {

// The text under "payload" is what travels as the record's bytes, and the tests check it again as
// the event's payloadBase64.
json publish(const std::string& topic, const std::string& payload) {
  return json{{"topic", topic}, {"payload", payload}};
}

// One client lives through all the steps, so what it remembers about publishing can outlast a
// connection. Numbering belongs to the pair of user name and password: it runs 1, 2, 3 across a
// reconnect with the same pair, and each changed pair starts again at 1 under a new
// publisherSessionId.
TEST(Publish, SequencesFollowTheCredentials) {
  ScriptedBroker broker;
  SessionClient client;
  json settings = settings_for(broker.port());
  // ASSERT_TRUE leaves only this lambda when it fails. The failure is recorded, but the step loop
  // itself carries on.
  auto connect_with = [&](const json& s) { ASSERT_TRUE(client.call("connect", connect_args(s))); };
  struct Step {
    const char* name;
    // Runs ahead of the step's publish. The lambdas change the one shared settings object, so
    // edits add up: the password steps still connect as "user-2". Reordering the steps changes
    // what they test.
    std::function<void()> before;
    std::uint64_t sequence;
    // False for the first step as well, because previous_identity is still empty there and cannot
    // equal a 16-character identity.
    bool same_identity;  // as the publish before
  } steps[] = {
      {"first after the first connect", [&] { connect_with(settings); }, 1, false},
      {"other text", [] {}, 2, true},
      {"reconnect, same credentials", [&] { connect_with(settings); }, 3, true},
      {"other user name", [&] { settings["username"] = "user-2"; connect_with(settings); }, 1, false},
      {"only the password changed", [&] { settings["password"] = "secret-2"; connect_with(settings); }, 1, false},
      {"password of spaces is a password", [&] { settings["password"] = "  "; connect_with(settings); }, 1, false},
  };
  std::string previous_identity;
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    // A different text in each step lets the payload check below prove that the last PUBLISH read
    // is this step's own.
    const std::string payload = "text " + std::to_string(++n);
    ASSERT_TRUE(client.call("publish_utf8", publish("t/1", payload)));
    auto sent = broker.received(wire::PUBLISH).back();
    const std::string identity = sent.header()["publisherSessionId"].get<std::string>();
    EXPECT_EQ(identity.size(), 16u);
    // Compared as text, not as parsed JSON, which pins the order of the members and the absence of
    // spaces. The identity and requestId differ from run to run, so they are taken from the record
    // itself.
    EXPECT_EQ(sent.record.header_text,
              R"({"metadata":{"contentType":"text/plain; charset=utf-8"},"publisherSequence":)" +
                  std::to_string(step.sequence) + R"(,"publisherSessionId":")" + identity + R"(","requestId":")" +
                  sent.request_id() + R"(","topic":"t/1"})");
    EXPECT_EQ(sent.record.payload, bytes_of(payload));
    EXPECT_EQ(identity == previous_identity, step.same_identity);
    previous_identity = identity;

    // Only the last event is examined, so anything a reconnect in this step logged before the
    // publish does not matter.
    auto events = client.events();
    ASSERT_FALSE(events.empty());
    const auto& published = events.back();
    EXPECT_EQ(published["kind"], "published");
    EXPECT_EQ(published["detail"], "QoS 1 publish acknowledged");
    EXPECT_EQ(published["topic"], "t/1");
    EXPECT_EQ(published["sequence"], step.sequence);
    EXPECT_EQ(published["payloadBase64"], b64url(bytes_of(payload)));
  }
  // The two spaces reach the Broker unchanged: a blank password is neither trimmed nor treated as
  // missing, unlike a blank worker ID in subscribe.
  EXPECT_EQ(broker.received(wire::AUTH).back().header()["password"], "  ");
}

// A publish that failed is repeated with its number until it is acknowledged; other content
// takes the next number and the failed one is forgotten.
TEST(Publish, RetriesKeepTheirSequence) {
  // Order matters, since each step builds on the one before. "A" is rejected three times and then
  // acknowledged, all as 1; the same "A" sent again is a new publish and takes 2. "B" fails as 3,
  // "C" takes 4, and "B" then gets 5 rather than 3, because "C" displaced the failed attempt.
  struct Step {
    const char* payload;
    // An empty object is not null, so it still rejects, and the client fills in "broker_error" for
    // the absent code. An empty message drops the parentheses from the error text.
    json broker_error;  // the Broker's ERROR header, or null for PUB_ACK
    std::string error;
    std::uint64_t sequence;
  } steps[] = {
      {"A", json{{"code", "denied"}, {"message", "not allowed"}}, "Broker rejected PUBLISH: denied (not allowed)", 1},
      {"A", json::object(), "Broker rejected PUBLISH: broker_error", 1},
      {"A", json{{"code", "busy"}, {"message", ""}}, "Broker rejected PUBLISH: busy", 1},
      {"A", nullptr, "", 1},
      {"A", nullptr, "", 2},
      {"B", json{{"code", "denied"}}, "Broker rejected PUBLISH: denied", 3},
      {"C", nullptr, "", 4},
      {"B", nullptr, "", 5},
  };
  Session s;
  // Shared between the test body, which advances it, and the Broker's handler, which reads it
  // while answering; atomic so that the two may run on different threads.
  std::atomic<std::size_t> step_index{0};
  s.broker.script([&](BrokerScript& script) {
    script.on_record = [&](const Received& r) -> std::optional<Replies> {
      // Returning nullopt leaves the record to the Broker's ordinary answer, which for a PUBLISH
      // is the PUB_ACK of the successful steps.
      if (r.type() != wire::PUBLISH) return std::nullopt;
      const json& e = steps[step_index.load()].broker_error;
      if (e.is_null()) return std::nullopt;
      return Replies{answer(r, wire::ERROR, e)};
    };
  });
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    // Must be set before the call, because the handler chooses its answer by this index while the
    // call is waiting.
    step_index = i;
    EXPECT_EQ(s.client.error_of("publish_utf8", publish("t", steps[i].payload)), steps[i].error);
    auto sent = s.broker.received(wire::PUBLISH);
    // Every attempt writes a record of its own, retries included, so the total grows by one per
    // step even where the number repeats.
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent.back().header()["publisherSequence"], steps[i].sequence);
    auto events = s.client.events();
    // The count is per step, not a running total: earlier successes have already been taken by the
    // previous read of the events.
    EXPECT_EQ(events.size(), steps[i].error.empty() ? 1u : 0u);  // a rejection is no event
  }
}

// The payload limit is tested on both sides: 65536 bytes go out and 65537 are refused. In the
// header case the payload is a single byte, so only the header can be at fault: the 1000-character
// topic is joined by over 100 characters of other members.
TEST(Publish, SizeLimitsAndNotes) {
  struct Case {
    const char* name;
    std::string topic;
    std::size_t payload;
    std::string error;  // "" when it is sent
    std::string note;
  } cases[] = {
      {"empty payload", "t", 0, "", "PUBLISH requested for t (0 bytes)"},
      {"one byte", "t", 1, "", "PUBLISH requested for t (1 byte)"},
      {"twelve bytes", "t", 12, "", "PUBLISH requested for t (12 bytes)"},
      {"largest payload", "t", 65536, "", "PUBLISH requested for t (65536 bytes)"},
      {"payload over the limit", "t", 65537, "ZORV payload exceeds limit", "PUBLISH requested for t (65537 bytes)"},
      {"header over the limit", std::string(1000, 'h'), 1, "ZORV header exceeds limit",
       "PUBLISH requested for " + std::string(1000, 'h') + " (1 byte)"},
  };
  // The limits and the reported payloadBytes refer to the unencrypted payload, so the same table
  // holds in both modes; what differs is the record's flag and the "encrypted" member.
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    Session s(p);
    // Starts over with each mode because each has a new Session, whose first publish is number 1.
    std::uint64_t expected_sequence = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(p)) + ", " + c.name);
      const std::string payload(c.payload, 'p');
      const std::size_t sent_before = s.broker.received(wire::PUBLISH).size();
      EXPECT_EQ(s.client.error_of("publish_utf8", publish(c.topic, payload)), c.error);
      ++expected_sequence;  // a refused publish has used its number too
      auto sent = s.broker.received(wire::PUBLISH);
      // The command note comes first and is made even for a publish that is then refused, so it
      // appears in every case.
      auto monitor = s.client.monitor();
      ASSERT_FALSE(monitor.empty());
      EXPECT_EQ(text(monitor[0], "category"), "command");
      EXPECT_EQ(text(monitor[0], "detail"), c.note);
      if (!c.error.empty()) {
        // The size check happens in the client: the Broker sees no record, and neither a wire
        // entry nor an event is made.
        EXPECT_EQ(sent.size(), sent_before);
        EXPECT_TRUE(with_detail(monitor, "sent PUBLISH record").empty());
        EXPECT_TRUE(s.client.events().empty());
        continue;
      }
      ASSERT_EQ(sent.size(), sent_before + 1);
      EXPECT_EQ(sent.back().record.payload.size(), c.payload);
      EXPECT_EQ(sent.back().record.flags, p == Protection::aes_only ? 1 : 0);
      EXPECT_EQ(sent.back().header()["publisherSequence"], expected_sequence);
      auto wire_entry = with_detail(monitor, "sent PUBLISH record");
      ASSERT_EQ(wire_entry.size(), 1u);
      EXPECT_EQ(wire_entry[0]["payloadBytes"], c.payload);
      EXPECT_EQ(wire_entry[0]["encrypted"], p == Protection::aes_only);
      EXPECT_EQ(wire_entry[0]["sequence"], expected_sequence);  // publisherSequence, not seq
      EXPECT_EQ(wire_entry[0]["wireBytes"], sent.back().record.raw.size());
      auto events = s.client.events();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]["payloadBase64"], b64url(bytes_of(payload)));
    }
    EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});
  }
}

// Subscribing twice with identical arguments makes two subscriptions with different identifiers; a
// repeat is not folded into the first. The spaces around " w1 " must survive in the header, the
// event and the monitor note.
TEST(Subscribe, HeaderNotesAndEvent) {
  Session s;
  const json args{{"filter", "a/#"}, {"from", "latest"}, {"workerId", " w1 "}};
  ASSERT_TRUE(s.client.call("subscribe", args));
  ASSERT_TRUE(s.client.call("subscribe", args));

  auto sent = s.broker.received(wire::SUBSCRIBE);
  ASSERT_EQ(sent.size(), 2u);
  const std::string id = sent[0].header()["subscriptionId"].get<std::string>();
  // Eleven characters of this alphabet hold eight bytes in unpadded Base64, as 64 bits at six per
  // character round up to 11. The alphabet check also rules out "=" padding.
  EXPECT_EQ(id.size(), 11u);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE(sent[1].header()["subscriptionId"], id);
  EXPECT_EQ(sent[0].record.header_text, R"({"filter":"a/#","from":"latest","requestId":")" + sent[0].request_id() +
                                            R"(","subscriptionId":")" + id + R"(","workerId":" w1 "})");
  EXPECT_TRUE(sent[0].record.payload.empty());

  auto events = s.client.events();
  ASSERT_EQ(events.size(), 2u);
  // Comparing the dumps checks the order of the members too. The time and the fingerprint are
  // copied from the event itself, so only their presence and position are tested, not their
  // values.
  EXPECT_EQ(events[0].dump(), ordered_json({{"at", events[0]["at"]},
                                            {"kind", "subscribed"},
                                            {"detail", "Subscription active (latest) for  w1 "},
                                            {"topic", "a/#"},
                                            {"sequence", nullptr},
                                            {"payloadBase64", nullptr},
                                            {"clientId", "client-1"},
                                            {"username", "user-1"},
                                            {"credentialFingerprint", events[0]["credentialFingerprint"]}})
                                  .dump());

  // The entries of one subscribe, in the order they were made.
  auto monitor = s.client.monitor();
  // The second subscribe adds entries after these, hence a lower bound and a look at the first
  // five only.
  ASSERT_GE(monitor.size(), 5u);
  std::vector<std::string> details;
  for (std::size_t i = 0; i < 5; ++i) details.push_back(text(monitor[i], "detail"));
  EXPECT_EQ(details, (std::vector<std::string>{"SUBSCRIBE requested for a/# (latest, worker  w1 )",
                                               "Waiting for SUBSCRIBE response", "sent SUBSCRIBE record",
                                               "received SUB_ACK record", "Received SUB_ACK response"}));
  EXPECT_EQ(text(monitor[1], "category"), "tracking");
  // The request and its answer carry the same requestId, which is how the two wire entries can be
  // paired.
  EXPECT_EQ(text(monitor[2], "requestId"), sent[0].request_id());
  EXPECT_EQ(text(monitor[3], "requestId"), sent[0].request_id());
  EXPECT_EQ(text(monitor[4], "category"), "tracking");
}

// Covers a worker ID refused by the client, a rejection by the Broker, and an answer of the wrong
// type, which must fail the call rather than pass as an acknowledgement.
TEST(Subscribe, RefusalsAndWrongAnswers) {
  Session s;
  s.broker.script([](BrokerScript& script) {
    script.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() != wire::SUBSCRIBE) return std::nullopt;
      // The filter text selects the answer, so the handler needs no state shared with the test
      // body.
      const std::string filter = r.header()["filter"].get<std::string>();
      if (filter == "refused") return Replies{answer(r, wire::ERROR, json{{"code", "forbidden"}, {"message", "no"}})};
      if (filter == "confused") return Replies{answer(r, wire::PUB_ACK)};
      return std::nullopt;
    };
  });
  struct Case {
    std::string filter;
    std::string worker;
    std::string error;
    std::size_t sent;  // SUBSCRIBE records the Broker has read afterwards
  } cases[] = {
      {"a", "  ", "Worker ID is required", 0},
      {"a", "", "Worker ID is required", 0},
      {"a", "\u3000\t", "Worker ID is required", 0},
      {"refused", "w", "Broker rejected SUBSCRIBE: forbidden (no)", 1},
      {"confused", "w", "Broker returned PUB_ACK for SUBSCRIBE; expected SUB_ACK", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter + "/" + c.worker);
    EXPECT_EQ(s.client.error_of("subscribe", json{{"filter", c.filter}, {"from", "earliest"}, {"workerId", c.worker}}),
              c.error);
    EXPECT_EQ(s.broker.received(wire::SUBSCRIBE).size(), c.sent);
    EXPECT_TRUE(s.client.events().empty());
    // The worker ID is checked before anything is noted, whereas an oversized publish leaves its
    // command note behind.
    if (c.sent == 0) {  // not even the command note
      EXPECT_TRUE(s.client.monitor().empty());
    }
  }
  // Holds after the wrongly typed answer as well, since that was the last case.
  EXPECT_EQ(s.client.status()["connected"], true);  // a refused subscription leaves the session
}

}  // namespace
}  // namespace zorv::test
