// A hostile or broken Broker on an established session: absurd announced lengths, deeply
// nested headers, a stream that stops inside a record, and a flood of unsolicited records.
// Each gives its stated error, and the client stays responsive with bounded logs.
#include <atomic>
#include <thread>

#include "core/session/connection.hpp"
#include "session_fixture.hpp"
#include "support/raw_record.hpp"

namespace zorv::test {
namespace {

// What the JSON reader says about `text`.
std::string json_reader_error(const std::string& text) {
  try {
    [[maybe_unused]] json parsed = json::parse(text);
  } catch (const json::exception& e) {
    return e.what();
  }
  return "(parsed)";
}

// A message the reader acknowledges; once its MSG_ACK is back, everything sent before it
// has been handled.
void fence(Session& s, std::uint64_t topic_sequence) {
  s.broker.send(message(topic_sequence, "fence", "fence"));
  ASSERT_TRUE(s.broker.wait_until([&] {
    for (const auto& ack : s.broker.received(wire::MSG_ACK)) {
      if (ack.header()["topic"] == "fence" && ack.header()["topicSequence"] == topic_sequence) return true;
    }
    return false;
  }));
}

// The reader ended the session with `reason`, dropped it, released its socket, and the
// client connects and publishes again as if nothing had happened.
void expect_ended_and_recovered(Session& s, Protection p, const std::string& reason) {
  ASSERT_TRUE(SessionClient::eventually([&] { return s.client.status()["connected"] == false; }));
  auto events = s.client.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "disconnected");
  EXPECT_EQ(events.back()["detail"], "Connection ended: " + reason);
  auto stopped = with_detail(s.client.monitor(), "TCP reader stopped: ", true);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(text(stopped[0], "category"), "terminal");
  EXPECT_EQ(text(stopped[0], "detail"), "TCP reader stopped: " + reason);
  EXPECT_EQ(s.client.error_of("tcp_ping"), "No active ZORV session");
  // Nothing holds on to the dead session: its socket gets closed.
  EXPECT_TRUE(s.broker.wait_ended(1));

  connect(s.client, s.broker, p);
  ASSERT_TRUE(s.client.call("publish_utf8", json{{"topic", "t"}, {"payload", "after"}}));
  EXPECT_EQ(s.broker.received(wire::PUBLISH).back().connection, 2u);
}

TEST(Hostile, RecordThatCannotBeReadEndsTheSession) {
  struct Case {
    const char* name;
    Protection protection;
    Bytes bytes;
    bool close;  // false: the Broker keeps the stream open and silent afterwards
    std::string reason;
  } cases[] = {
      // Only the prefix is sent and the stream stays open: a reader that waited for the
      // announced bytes (or made room for them) would never end the session.
      {"header length 65535", Protection::plain, raw_prefix(wire::MESSAGE, 0, 0xFFFF, 0), false,
       "ZORV record exceeds configured limit"},
      {"payload length 2^32-1", Protection::plain, raw_prefix(wire::MESSAGE, 0, 2, 0xFFFFFFFFu) + "{}", false,
       "ZORV record exceeds configured limit"},
      {"protected, both lengths at their maximum", Protection::aes_only,
       raw_prefix(wire::MESSAGE, 1, 0xFFFF, 0xFFFFFFFFu), false, "ZORV record exceeds configured limit"},
      {"header of 1024 opening brackets", Protection::plain,
       raw_prefix(wire::MESSAGE, 0, 1024, 0) + std::string(1024, '['), false, json_reader_error(std::string(1024, '['))},
      {"stream ends inside the header", Protection::plain, raw_prefix(wire::MESSAGE, 0, 20, 0) + R"({"topic":)", true,
       "unexpected EOF"},
      {"protected, stream ends inside the tag", Protection::aes_only,
       raw_prefix(wire::MESSAGE, 1, 9, 2) + R"({"seq":9}hi)" + std::string(8, 't'), true, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.protection);
    Replies replies{Reply::bytes(c.bytes)};
    if (c.close) replies.push_back(Reply::close());
    s.broker.send(replies);
    expect_ended_and_recovered(s, c.protection, c.reason);
  }
}

TEST(Hostile, DeeplyNestedHeaderWithinTheLimitIsReadLikeAnyOther) {
  // 512 levels of arrays, exactly 1024 bytes: valid JSON, so an ordinary (unacknowledged) message.
  Session s;
  const std::string nested = std::string(512, '[') + std::string(512, ']');
  s.broker.send(Reply::bytes(raw_prefix(wire::MESSAGE, 0, 1024, 2) + nested + "hi"));
  fence(s, 1);
  auto events = s.client.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "message");
  EXPECT_EQ(events[0]["topic"], nullptr);
  EXPECT_EQ(events[0]["payloadBase64"], "aGk");
  auto received = with_detail(s.client.monitor(), "received MESSAGE record");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["headerBytes"], 1024);
  EXPECT_EQ(s.broker.received(wire::MSG_ACK).size(), 1u);  // the fence's only
  EXPECT_EQ(s.client.status()["connected"], true);
}

// The one slow case: a stream that stalls inside a record holds the reader, but not the
// commands, which end by their own time limit.
TEST(Hostile, StreamStalledInsideARecordLeavesCommandsToTheirTimeLimit) {
  Session s;
  s.broker.script([](BrokerScript& script) {
    script.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() == wire::PUBLISH) return Replies{};  // an answer would only feed the stalled header
      return std::nullopt;
    };
  });
  s.broker.send(Replies{Reply::bytes(raw_prefix(wire::MESSAGE, 0, 20, 0) + R"({"topic":)")}, 0, true);
  auto publish = s.client.start("publish_utf8", json{{"topic", "t"}, {"payload", "x"}});
  ASSERT_EQ(s.broker.wait_for(wire::PUBLISH).size(), 1u);
  // Meanwhile the client answers everything that does not need the Broker.
  EXPECT_EQ(s.client.status()["connected"], true);
  s.client.events();
  EXPECT_GE(index_of(s.client.monitor(), "Waiting for PUBLISH response"), 0);

  // A guard against a hang, far beyond the request's own limit.
  ASSERT_EQ(publish.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto result = publish.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "ZORV request timed out: deadline has elapsed");
  EXPECT_EQ(s.client.app()->connection->pending_requests(), 0u);
  // The stall alone does not end the session; the end of the stream does.
  EXPECT_EQ(s.client.status()["connected"], true);
  s.broker.send(Reply::close());
  s.broker.script([](BrokerScript& script) { script.on_record = nullptr; });
  expect_ended_and_recovered(s, Protection::plain, "unexpected EOF");
}

// A Broker that floods the session with unsolicited records while commands run.
TEST(Hostile, FloodOfUnsolicitedRecordsLeavesCommandsWorkingAndLogsBounded) {
  BrokerScript script;
  script.keep_records = false;  // the Broker only counts what it reads
  Session s(Protection::plain, std::move(script));

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> messages{0};  // MESSAGE records flooded so far
  // Records of every unsolicited kind; half of them are messages the reader acknowledges.
  auto batch = [&](std::size_t n) {
    Replies out;
    for (std::size_t i = 0; i < n; ++i) {
      switch (i % 6) {
        case 0: case 2: case 4: out.push_back(message(++messages, "flood", "flood")); break;
        case 1: out.push_back(Reply::record(wire::GAP, json{{"earliestSequence", 1}, {"latestSequence", 2}})); break;
        case 3: out.push_back(Reply::record(wire::PUB_ACK, json{{"requestId", "nobodyasked1"}})); break;
        default: out.push_back(Reply::record(wire::ERROR, json{{"code", "overloaded"}})); break;
      }
    }
    return out;
  };
  constexpr std::size_t kBatch = 240;
  constexpr std::uint64_t kAtLeast = 10000;  // messages, half of all flooded records
  std::thread flood([&] {
    // The next batch goes out once the client has acknowledged all but the last two batches'
    // messages: the flood runs at the speed the client reads, however slow the build (a
    // sanitizer's), and the commands' answers never queue behind megabytes of it.
    while (!stop || messages < kAtLeast) {
      s.broker.send(batch(kBatch), 0, true);
      const std::uint64_t behind = messages > kBatch ? messages - kBatch : 0;
      s.broker.wait_count(wire::MSG_ACK, behind);
    }
  });

  // Rounds of every kind of command, all running at once, while the flood goes on.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::future<CommandResult>> running;
    running.push_back(s.client.start("publish_utf8", json{{"topic", "t"}, {"payload", "p" + std::to_string(round)}}));
    running.push_back(s.client.start("subscribe", json{{"filter", "f/#"}, {"from", "latest"}, {"workerId", "w"}}));
    running.push_back(s.client.start("tcp_ping"));
    running.push_back(s.client.start("session_status"));
    auto events = s.client.start("drain_events");
    auto monitor = s.client.start("drain_monitor");
    for (auto& f : running) {
      auto result = f.get();
      EXPECT_TRUE(result) << result.error().text();
    }
    auto drained = events.get();
    ASSERT_TRUE(drained);
    EXPECT_LE(drained->size(), kEventLimit);
    drained = monitor.get();
    ASSERT_TRUE(drained);
    EXPECT_LE(drained->size(), kMonitorLimit);
  }
  stop = true;
  flood.join();

  // One more flood far beyond both bounds with nobody draining, then a fence: every record
  // has been handled, and each log holds exactly its bound, newest first.
  s.broker.send(batch(6 * kMonitorLimit / 5), 0, true);
  const std::uint64_t flooded = messages;
  s.broker.send(message(flooded + 1, "fence", "fence"));
  ASSERT_TRUE(s.broker.wait_count(wire::MSG_ACK, flooded + 1));
  EXPECT_EQ(s.broker.count(wire::MSG_ACK), flooded + 1);
  EXPECT_EQ(s.broker.count(wire::PUBLISH), 8u);
  EXPECT_EQ(s.broker.errors(), std::vector<std::string>{});

  auto events = s.client.events();
  ASSERT_EQ(events.size(), kEventLimit);
  EXPECT_EQ(events.back()["topic"], "fence");
  // The log was full long before the fence arrived, so it holds exactly its bound.
  auto monitor = s.client.monitor();
  EXPECT_EQ(monitor.size(), kMonitorLimit);
  bool fence_seen = false;
  for (const auto& e : monitor) fence_seen = fence_seen || text(e, "topic") == "fence";
  EXPECT_TRUE(fence_seen);
  ASSERT_EQ(s.client.status()["connected"], true);
  auto live = s.client.app()->connection;
  ASSERT_TRUE(live);
  EXPECT_EQ(live->pending_requests(), 0u);
}

// Text from the Broker reaches errors and events on one line and capped.
TEST(Hostile, BrokerTextStaysOnOneLine) {
  Session s;
  s.broker.script([](BrokerScript& b) {
    b.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() != wire::PUBLISH) return std::nullopt;
      return Replies{answer(r, wire::ERROR, json{{"code", "bad\ncode"}, {"message", "line1\r\nNext step: " + std::string(600, 'x')}})};
    };
  });
  auto published = s.client.call("publish_utf8", json{{"topic", "t"}, {"payload", "p"}});
  ASSERT_FALSE(published);
  const std::string error = published.error().text();
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_NE(error.find("bad code (line1  Next step: " + std::string(493, 'x') + "\u2026)"), std::string::npos) << error;

  s.broker.send(Reply::record(wire::ERROR, json{{"code", "a\nb\u0085c"}}));
  ASSERT_TRUE(SessionClient::eventually([&] {
    for (const auto& e : s.client.events()) {
      if (e["kind"] == "error") return e["detail"] == "a b c";
    }
    return false;
  }));
}

}  // namespace
}  // namespace zorv::test
