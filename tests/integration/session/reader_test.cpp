// The session reader: events for unsolicited records, MSG_ACK for delivered messages,
// correlation of answers, the request deadline and the end of a session.
#include "core/session/connection.hpp"
#include "session_fixture.hpp"
#include "support/raw_record.hpp"

namespace zorv::test {
namespace {

// A delivered message the reader must acknowledge; once its MSG_ACK arrives, every record
// the Broker sent before it has been handled.
std::vector<Received> fence(Session& s, std::uint64_t topic_sequence) {
  s.broker.send(message(topic_sequence, "fence", "fence"));
  auto acked = [&] {
    for (const auto& ack : s.broker.received(wire::MSG_ACK)) {
      if (ack.header()["topic"] == "fence" && ack.header()["topicSequence"] == topic_sequence) return true;
    }
    return false;
  };
  EXPECT_TRUE(s.broker.wait_until(acked));
  return s.broker.received(wire::MSG_ACK);
}

TEST(Reader, MessagesAndTheirAcknowledgements) {
  struct Case {
    const char* name;
    json header;
    json topic;     // expected event members
    json sequence;
    bool acked;
  } cases[] = {
      {"due", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", 7}}, "a/b", 7, true},
      {"topicSequence 0", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", 0}}, "a/b", 0, false},
      {"topicSequence as a string", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", "7"}}, "a/b",
       nullptr, false},
      {"negative topicSequence", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", -1}}, "a/b",
       nullptr, false},
      {"fractional topicSequence", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", 7.5}}, "a/b",
       nullptr, false},
      {"no subscriptionId", json{{"topic", "a/b"}, {"topicSequence", 7}}, "a/b", 7, false},
      {"topic not a string", json{{"subscriptionId", "s1"}, {"topic", 3}, {"topicSequence", 7}}, nullptr, 7, false},
      {"header not an object", json::array({"subscriptionId", "s1"}), nullptr, nullptr, false},
  };
  Session s;
  std::uint64_t fence_sequence = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.broker.send(Reply::record(wire::MESSAGE, c.header, bytes_of("hi")));
    auto acks = fence(s, ++fence_sequence);
    ASSERT_GE(acks.size(), 2u);
    const Received& last_but_one = acks[acks.size() - 2];
    const bool acked = last_but_one.header()["topicSequence"] != json(fence_sequence - 1);
    EXPECT_EQ(acked, c.acked);
    if (c.acked) {
      EXPECT_EQ(last_but_one.record.header_text, R"({"subscriptionId":"s1","topic":"a/b","topicSequence":7})");
      EXPECT_TRUE(last_but_one.record.payload.empty());
      EXPECT_EQ(last_but_one.record.flags, 0);
    }
    auto events = s.client.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["kind"], "message");
    EXPECT_EQ(events[0]["detail"], "Message received");
    EXPECT_EQ(events[0]["topic"], c.topic);
    EXPECT_EQ(events[0]["sequence"], c.sequence);
    EXPECT_EQ(events[0]["payloadBase64"], "aGk");
    EXPECT_EQ(events[0]["clientId"], "client-1");
    EXPECT_EQ(events[0]["username"], "user-1");
    EXPECT_EQ(text(events[0], "credentialFingerprint").size(), 43u);
    EXPECT_EQ(events[1]["topic"], "fence");
  }
  EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});
}

TEST(Reader, AcknowledgementsAreProtectedInAProtectedSession) {
  Session s(Protection::aes_only);
  auto acks = fence(s, 7);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].record.flags, 1);
  EXPECT_EQ(acks[0].record.seq, 2u);  // AUTH was 1
  EXPECT_EQ(acks[0].header(), json({{"seq", 2}, {"subscriptionId", "s1"}, {"topic", "fence"}, {"topicSequence", 7}}));
  EXPECT_EQ(s.client.events()[0]["payloadBase64"], "ZmVuY2U");
  EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});
}

// A burst the reader finds already buffered: every message is acknowledged, in order and
// numbered in order, and the monitor shows each MSG_ACK right after its MESSAGE. The burst
// ends with a record that needs no acknowledgement, so the last ones are written when the
// reader runs out of buffered records, not by a later acknowledgement. The burst overflows the
// event log, whose replaced entries lend their payload memory to later messages: each event
// still shows its own payload (of every length from 0 to 40 bytes, shorter after longer).
TEST(Reader, EveryMessageOfABurstIsAcknowledgedInOrder) {
  constexpr std::uint64_t kBurst = 400;
  auto payload_of = [](std::uint64_t i) {
    return std::string((i * 7) % 41, static_cast<char>('a' + i % 26));
  };
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    SCOPED_TRACE(name_of(p));
    Session s(p);
    Replies burst;
    for (std::uint64_t i = 1; i <= kBurst; ++i) burst.push_back(message(i, payload_of(i)));
    burst.push_back(Reply::record(wire::GAP, json{{"topic", "a/b"}, {"earliestSequence", 1}, {"latestSequence", 2}}));
    s.broker.send(burst);
    auto acks = s.broker.wait_for(wire::MSG_ACK, kBurst);
    ASSERT_EQ(acks.size(), kBurst);
    for (std::uint64_t i = 0; i < kBurst; ++i) {
      EXPECT_EQ(acks[i].header()["topicSequence"], i + 1);
      if (p == Protection::aes_only) {
        EXPECT_EQ(acks[i].record.seq, i + 2);  // AUTH was 1
      }
    }
    EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});

    std::vector<std::string> wire;
    for (const auto& e : s.client.monitor()) {
      if (e["category"] == "transport") wire.push_back(text(e, "detail") + " " + e["sequence"].dump());
    }
    ASSERT_EQ(wire.size(), 2 * kBurst + 1);
    for (std::uint64_t i = 0; i < kBurst; ++i) {
      ASSERT_EQ(wire[2 * i], "received MESSAGE record " + std::to_string(i + 1));
      ASSERT_EQ(wire[2 * i + 1], "sent MSG_ACK record " + std::to_string(i + 1));
    }
    EXPECT_EQ(wire.back(), p == Protection::plain ? "received GAP record null" : "received GAP record 402");

    auto events = s.client.events();
    ASSERT_EQ(events.size(), kEventLimit);
    EXPECT_EQ(events.back()["kind"], "gap");  // oldest first: the newest 249 messages, then the GAP
    for (std::size_t k = 0; k + 1 < events.size(); ++k) {
      const std::uint64_t i = kBurst - (kEventLimit - 2) + k;
      ASSERT_EQ(events[k]["sequence"], i);
      ASSERT_EQ(events[k]["payloadBase64"], b64url(bytes_of(payload_of(i)))) << "message " << i;
    }
    ASSERT_TRUE(s.client.call("tcp_ping"));
  }
}

// Holds the application lock from the test's thread until released, so that the reader, which
// waits for it with the first message it read, finds the records sent meanwhile buffered.
AsyncMutex::Guard hold_app_lock(SessionClient& client) {
  AppHandle app = client.app();
  return asio::co_spawn(
             client.executor(), [app]() -> awaitable<AsyncMutex::Guard> { co_return co_await app->mutex.lock(); },
             asio::use_future)
      .get();
}

// The same message three times: the first is read alone (the reader waits for the application
// lock with it), at least one of the others from a buffer holding several records, which the
// reader handles as one burst. Every copy gets the same monitor entries, event and MSG_ACK.
TEST(Reader, MessagesOfABurstAreLoggedAndAcknowledgedAsSingleOnes) {
  struct Case {
    const char* name;
    json header;
    std::string payload;
    bool acked;
  } cases[] = {
      {"due", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", 7}}, "hi", true},
      {"empty payload", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", 8}}, "", true},
      {"topicSequence 0", json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", 0}}, "x", false},
      {"topicSequence as a string", json{{"subscriptionId", "s1"}, {"topic", "a"}, {"topicSequence", "7"}}, "x", false},
      {"no subscriptionId", json{{"topic", "a/b"}, {"topicSequence", 7}}, "x", false},
      {"topic not a string", json{{"subscriptionId", "s1"}, {"topic", 3}, {"topicSequence", 7}}, "x", false},
      {"publisherSequence and other members",
       json{{"publisherSequence", 4}, {"metadata", {{"contentType", "text/plain"}}}, {"topic", "p"}, {"x", {1, "y"}}},
       std::string(300, 'p'), false},
  };
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(p)) + ": " + c.name);
      Session s(p);  // a session each, so that protected sequence numbers keep their width
      {
        auto held = hold_app_lock(s.client);
        s.broker.send(Replies(3, Reply::record(wire::MESSAGE, c.header, bytes_of(c.payload))), 0, true);
      }
      auto acks = fence(s, 1000);
      ASSERT_EQ(acks.size(), c.acked ? 4u : 1u);
      // Protected MSG_ACKs differ in their own `seq` only.
      auto without_seq = [](json header) {
        header.erase("seq");
        return header;
      };
      for (std::size_t i = 1; i + 1 < acks.size(); ++i)
        EXPECT_EQ(without_seq(acks[i].header()), without_seq(acks[0].header()));

      // The entries of each message: the MESSAGE's, then its MSG_ACK's; "at" aside.
      std::vector<std::vector<ordered_json>> logged;
      for (auto e : s.client.monitor()) {
        if (text(e, "category") != "transport" || e["topic"] == "fence") continue;
        e.erase("at");
        if (text(e, "direction") == "received") logged.emplace_back();
        ASSERT_FALSE(logged.empty());
        logged.back().push_back(e);
      }
      ASSERT_EQ(logged.size(), 3u);
      ASSERT_EQ(logged[0].size(), c.acked ? 2u : 1u);
      EXPECT_EQ(logged[1], logged[0]);
      EXPECT_EQ(logged[2], logged[0]);
      EXPECT_EQ(logged[0][0]["encrypted"], p == Protection::aes_only);
      EXPECT_EQ(logged[0][0]["payloadBytes"], c.payload.size());

      auto events = s.client.events();
      ASSERT_EQ(events.size(), 4u);
      for (auto& e : events) e.erase("at");
      EXPECT_EQ(events[0]["payloadBase64"], b64url(bytes_of(c.payload)));
      EXPECT_EQ(events[1], events[0]);
      EXPECT_EQ(events[2], events[0]);
    }
  }
}

// A protected record that does not open, behind messages in the same buffer: the messages are
// logged and acknowledged, then the session ends with the record's error.
TEST(Reader, ARecordThatDoesNotOpenEndsABurst) {
  Session s(Protection::aes_only);
  const Bytes forged = raw_prefix(wire::MESSAGE, 1, 10, 1) + R"({"seq":99}x)" + std::string(16, 't');
  {
    auto held = hold_app_lock(s.client);
    s.broker.send(Replies{message(1), message(2), message(3), Reply::bytes(forged)}, 0, true);
  }
  ASSERT_TRUE(SessionClient::eventually([&] { return s.client.status()["connected"] == false; }));
  auto acks = s.broker.wait_for(wire::MSG_ACK, 3);
  ASSERT_EQ(acks.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(acks[i].header()["topicSequence"], i + 1);
  auto events = s.client.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2]["sequence"], 3);
  EXPECT_EQ(events[3]["detail"], "Connection ended: ZORV decryption failed");
}

// Large payloads' memory leaves the event log with their events: after a run of large messages
// the small ones that follow are not kept in the large messages' buffers.
TEST(Reader, TheEventLogKeepsNoLargeBuffersForSmallPayloads) {
  Session s;
  Replies large, small;
  for (std::uint64_t i = 1; i <= kEventLimit; ++i) large.push_back(message(i, std::string(8192, 'L')));
  for (std::uint64_t i = kEventLimit + 1; i <= 2 * kEventLimit + 50; ++i) small.push_back(message(i, "s"));
  s.broker.send(large);
  ASSERT_EQ(s.broker.wait_for(wire::MSG_ACK, kEventLimit).size(), kEventLimit);
  s.broker.send(small);
  ASSERT_EQ(s.broker.wait_for(wire::MSG_ACK, 2 * kEventLimit + 50).size(), 2 * kEventLimit + 50);

  AppHandle app = s.client.app();
  auto largest = asio::co_spawn(
      s.client.executor(),
      [app]() -> awaitable<std::size_t> {
        auto guard = co_await app->mutex.lock();
        std::size_t most = 0;
        for (std::size_t i = 0; i < app->events.size(); ++i) {
          if (app->events[i].payload) most = std::max(most, app->events[i].payload->capacity());
        }
        co_return most;
      },
      asio::use_future);
  ASSERT_EQ(largest.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(largest.get(), 8192u);
  EXPECT_EQ(s.client.events().front()["payloadBase64"], "cw");  // oldest kept: a small one
}

// Messages handled just before a record that cannot be read are still acknowledged on the
// wire, although the session then ends.
TEST(Reader, MessagesBeforeARecordThatCannotBeReadAreAcknowledged) {
  Session s;
  // One write, so that the reader finds all of it in its buffer at once.
  Bytes burst;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    Bytes m = encode_wire(wire::STREAM, wire::MESSAGE,
                          json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", i}}, bytes_of("m"), nullptr);
    burst.insert(burst.end(), m.begin(), m.end());
  }
  burst.resize(burst.size() + kPrefixSize, 0);  // a record with magic 0
  s.broker.send(Reply::bytes(burst));
  auto acks = s.broker.wait_for(wire::MSG_ACK, 3);
  ASSERT_EQ(acks.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(acks[i].header()["topicSequence"], i + 1);
  ASSERT_TRUE(SessionClient::eventually([&] { return s.client.status()["connected"] == false; }));
  auto events = s.client.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["detail"], "Connection ended: invalid ZORV magic");
}

TEST(Reader, UnsolicitedRecordsBecomeEvents) {
  struct Case {
    Reply record;
    const char* kind;
    std::string detail;
    json topic;
  } cases[] = {
      {Reply::record(wire::GAP, json{{"earliestSequence", 3}, {"latestSequence", 9}, {"topic", "a/b"}}), "gap",
       "Retention gap: earliest=3, latest=9", "a/b"},
      {Reply::record(wire::GAP), "gap", "Retention gap: earliest=null, latest=null", nullptr},
      {Reply::record(wire::GAP, json{{"earliestSequence", "3"}, {"latestSequence", nullptr}}), "gap",
       "Retention gap: earliest=\"3\", latest=null", nullptr},
      {Reply::record(wire::ERROR, json{{"code", "overloaded"}, {"message", "later"}}), "error", "overloaded", nullptr},
      {Reply::record(wire::ERROR, json{{"code", 5}}), "error", "broker error", nullptr},
      {Reply::record(wire::PONG), "pong", "TCP pong received", nullptr},
      {Reply::record(wire::CLOSE), "record", "Received Close", nullptr},
      {Reply::record(wire::PUB_ACK, json{{"requestId", "nobodyasked1"}}), "record", "Received PubAck", nullptr},
      {Reply::record(wire::PUB_ACK, json{{"requestId", 5}}), "record", "Received PubAck", nullptr},
      {Reply::record(wire::UDP_BIND_ACK, json{{"topic", "not read"}}), "record", "Received UdpBindAck", nullptr},
  };
  Session s;
  Replies all;
  for (const auto& c : cases) all.push_back(c.record);
  s.broker.send(all);
  fence(s, 1);
  auto events = s.client.events();
  ASSERT_EQ(events.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].detail);
    EXPECT_EQ(events[i]["kind"], cases[i].kind);
    EXPECT_EQ(events[i]["detail"], cases[i].detail);
    EXPECT_EQ(events[i]["topic"], cases[i].topic);
    EXPECT_EQ(events[i]["sequence"], nullptr);
    EXPECT_EQ(events[i]["payloadBase64"], nullptr);
    EXPECT_EQ(events[i]["clientId"], "client-1");
  }
  // The CLOSE did not end the session: the reader still reads.
  EXPECT_EQ(s.client.status()["connected"], true);
  // Every received record has its wire entry, in the order it arrived.
  auto monitor = s.client.monitor();
  std::vector<std::string> records;
  for (const auto& e : monitor) {
    if (text(e, "direction") == "received") records.push_back(text(e, "record"));
  }
  EXPECT_EQ(records, (std::vector<std::string>{"GAP", "GAP", "GAP", "ERROR", "ERROR", "PONG", "CLOSE", "PUB_ACK",
                                               "PUB_ACK", "UDP_BIND_ACK", "MESSAGE"}));
}

// The one test that waits out the 10-second request deadline.
TEST(Reader, UnansweredRequestTimesOutAndItsLateAnswerBecomesAnEvent) {
  Session s;
  s.broker.script([](BrokerScript& script) {
    script.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() == wire::PUBLISH) return Replies{};  // silence
      return std::nullopt;
    };
  });
  const json args{{"topic", "t"}, {"payload", "x"}};
  auto result = s.client.call("publish_utf8", args);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text().rfind("ZORV request timed out: ", 0), 0u) << result.error().text();
  {
    auto connection = s.client.app()->connection;
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->pending_requests(), 0u);
  }
  auto publishes = s.broker.received(wire::PUBLISH);
  ASSERT_EQ(publishes.size(), 1u);

  // The late answer matches nothing any more.
  s.broker.send(answer(publishes[0], wire::PUB_ACK));
  fence(s, 1);
  auto events = s.client.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "record");
  EXPECT_EQ(events[0]["detail"], "Received PubAck");
  auto monitor = s.client.monitor();
  EXPECT_EQ(with_detail(monitor, "Waiting for PUBLISH response").size(), 1u);
  EXPECT_TRUE(with_detail(monitor, "Received PUB_ACK response").empty());

  // Retried after the time-out, the publish keeps its number.
  s.broker.script([](BrokerScript& script) { script.on_record = nullptr; });
  ASSERT_TRUE(s.client.call("publish_utf8", args));
  publishes = s.broker.received(wire::PUBLISH);
  ASSERT_EQ(publishes.size(), 2u);
  EXPECT_EQ(publishes[1].header()["publisherSequence"], 1);
  EXPECT_EQ(publishes[0].header()["publisherSequence"], 1);
  EXPECT_NE(publishes[1].request_id(), publishes[0].request_id());
}

TEST(Reader, EndOfTheStreamEndsTheSession) {
  struct Case {
    const char* name;
    Reply last;
    std::string reason;  // exact; "" when it is the runtime's text for the end of the stream
  } cases[] = {
      {"Broker closes the stream", Reply::close(), ""},
      {"bad magic", Reply::bytes(Bytes{'Z', 'X', 1, 9, 0, 0, 2, 0, 0, 0, 0, '{', '}'}), "invalid ZORV magic"},
      {"oversized header", Reply::bytes(Bytes{'Z', 'S', 1, 9, 0, 0x04, 0x01, 0, 0, 0, 0}),
       "ZORV record exceeds configured limit"},
      {"oversized payload", Reply::bytes(Bytes{'Z', 'S', 1, 9, 0, 0, 2, 0, 1, 0, 1}),
       "ZORV record exceeds configured limit"},
      {"protected record before any key",
       Reply::bytes([] {
         Bytes b{'Z', 'S', 1, 9, 1, 0, 9, 0, 0, 0, 0};
         for (char ch : std::string(R"({"seq":1})")) b.push_back(static_cast<std::uint8_t>(ch));
         b.resize(b.size() + 16);
         return b;
       }()),
       "encrypted ZORV record before key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.broker.send(Replies{message(1), c.last});
    ASSERT_TRUE(SessionClient::eventually([&] { return s.client.status()["connected"] == false; }));
    auto events = s.client.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["kind"], "message");  // read before the end
    EXPECT_EQ(events[1]["kind"], "disconnected");
    const std::string ended = text(events[1], "detail");
    auto stopped = with_detail(s.client.monitor(), "TCP reader stopped: ", true);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(text(stopped[0], "category"), "terminal");
    if (c.reason.empty()) {
      EXPECT_EQ(ended.rfind("Connection ended: ", 0), 0u);
      EXPECT_GT(ended.size(), std::string("Connection ended: ").size());
    } else {
      EXPECT_EQ(ended, "Connection ended: " + c.reason);
      EXPECT_EQ(text(stopped[0], "detail"), "TCP reader stopped: " + c.reason);
    }
    EXPECT_EQ(text(stopped[0], "detail").substr(20), ended.substr(18));
    EXPECT_EQ(s.client.error_of("tcp_ping"), "No active ZORV session");
  }
}

}  // namespace
}  // namespace zorv::test
