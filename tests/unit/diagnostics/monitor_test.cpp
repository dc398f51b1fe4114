// The wire monitor: the shape of its entries, how a wire entry is read out of a header, and
// the bounded newest-first log behind drain and clear.
#include <gtest/gtest.h>

#include <string>

#include "core/diagnostics/monitor.hpp"
#include "unit/async_run.hpp"

namespace zorv {
namespace {

// The entry as the page receives it, with the time stamp checked and then fixed.
std::string shown(const MonitorEntry& e) {
  // Because ordered_json keeps insertion order, the dumps compared by the tests pin the order of
  // the keys as well as their values.
  ordered_json j = to_json(e);
  EXPECT_TRUE(j.at("at").is_string());
  const std::string at = j.at("at").get<std::string>();
  EXPECT_FALSE(at.empty());
  // The stamp is a string of decimal digits. An empty string would pass this search too, hence the
  // separate check before it.
  EXPECT_EQ(at.find_first_not_of("0123456789"), std::string::npos) << at;
  // Assigning to an existing key keeps its place, so "at" stays first in the dump.
  j["at"] = "T";
  return j.dump();
}

// Only the header varies; the byte counts and addresses are constants, so a test that uses this
// sees just what is read out of the header.
MonitorEntry received(const json& header) {
  return make_wire_entry("received", "tcp", RecordType::message, true, header, 10, 2, 39, std::nullopt, "b:1");
}

TEST(Monitor, NoteHasTheFifteenKeysWithWireKeysNull) {
  EXPECT_EQ(shown(make_note("command", "Connect requested for h:6688", std::nullopt, "h:6688")),
            R"({"at":"T","category":"command","detail":"Connect requested for h:6688","direction":null,)"
            R"("protocol":null,"record":null,"local":null,"remote":"h:6688","encrypted":null,"headerBytes":null,)"
            R"("payloadBytes":null,"wireBytes":null,"topic":null,"sequence":null,"requestId":null})");
  // Without a remote address the key is still written, with null as its value.
  EXPECT_EQ(shown(make_note("command", "Disconnect requested", std::nullopt, std::nullopt)),
            R"({"at":"T","category":"command","detail":"Disconnect requested","direction":null,)"
            R"("protocol":null,"record":null,"local":null,"remote":null,"encrypted":null,"headerBytes":null,)"
            R"("payloadBytes":null,"wireBytes":null,"topic":null,"sequence":null,"requestId":null})");
}

TEST(Monitor, WireEntryDescribesTheRecordFromItsParts) {
  const json header = {{"requestId", "r1"}, {"seq", 4}, {"topic", "a/b"}};
  // The detail text is built from the direction and the record name, while topic, sequence and
  // requestId come out of the header. The sizes are handed in: 52 is 11 + 20 + 5 + 16.
  EXPECT_EQ(shown(make_wire_entry("received", "udp", RecordType::udp_bind_ack, true, header, 20, 5, 52,
                                  "127.0.0.1:5000", "broker:6688")),
            R"({"at":"T","category":"transport","detail":"received UDP_BIND_ACK record","direction":"received",)"
            R"("protocol":"udp","record":"UDP_BIND_ACK","local":"127.0.0.1:5000","remote":"broker:6688",)"
            R"("encrypted":true,"headerBytes":20,"payloadBytes":5,"wireBytes":52,"topic":"a/b","sequence":4,)"
            R"("requestId":"r1"})");
}

TEST(Monitor, SequenceIsTheFirstPresentKeyWhenANonNegativeInteger) {
  struct Case {
    const char* header;
    std::optional<std::uint64_t> sequence;
  };
  // The order of preference is topicSequence, publisherSequence, seq, and presence alone picks the
  // key: a "5" or null under topicSequence gives no sequence and does not fall through to seq 9.
  // The largest accepted value is 2^64 - 1; one more no longer fits an unsigned integer and is
  // parsed as a floating-point number. Headers that are not objects must give nothing rather than
  // throw.
  const Case cases[] = {
      {R"({"topicSequence":5,"seq":9})", 5},
      {R"({"topicSequence":"5","seq":9})", std::nullopt},
      {R"({"topicSequence":null,"seq":9})", std::nullopt},
      {R"({"publisherSequence":7,"seq":9})", 7},
      {R"({"topicSequence":3,"publisherSequence":7})", 3},
      {R"({"publisherSequence":1.5,"seq":9})", std::nullopt},
      {R"({"seq":9})", 9},
      {R"({"seq":0})", 0},
      {R"({"seq":-1})", std::nullopt},
      {R"({"seq":18446744073709551615})", 18446744073709551615u},
      {R"({"seq":18446744073709551616})", std::nullopt},
      {R"({"sequence":4})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([5])", std::nullopt},
      {R"("seq")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(received(json::parse(c.header)).sequence, c.sequence) << c.header;
  }
}

TEST(Monitor, TopicAndRequestIdOnlyWhenStrings) {
  struct Case {
    const char* header;
    std::optional<std::string> topic;
    std::optional<std::string> request_id;
  };
  // An empty topic is still a string and stays distinct from an absent one. A filter is not taken
  // as the topic.
  const Case cases[] = {
      {R"({"topic":"t/1","requestId":"abc"})", "t/1", "abc"},
      {R"({"topic":7,"requestId":["abc"]})", std::nullopt, std::nullopt},
      {R"({"topic":"","requestId":null})", "", std::nullopt},
      {R"({"filter":"t/#"})", std::nullopt, std::nullopt},
      {R"(["t/1"])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = received(json::parse(c.header));
    EXPECT_EQ(e.topic, c.topic) << c.header;
    EXPECT_EQ(e.request_id, c.request_id) << c.header;
  }
}

TEST(Monitor, SentAndReceivedEntriesTakeTheirCounts) {
  auto log = std::make_shared<MonitorLog>();
  // A sent UDP PING: counts from the encoded bytes, the header as the caller built it.
  const json ping = {{"timestamp", 1765000000000}, {"udpAssociationToken", "tok"}};
  // The header dumps to 55 bytes of compact JSON and there is no payload, so the plaintext record
  // is 11 + 55 = 66 bytes, the figures expected below.
  auto encoded = encode_record(kDatagramMagic, RecordType::ping, ping, {}, nullptr, kDefaultLimits);
  ASSERT_TRUE(encoded);
  test::run(monitor_sent(log, "udp", RecordType::ping, false, ping, 0, *encoded, "127.0.0.1:4000", "h:6688"));
  // A received protected record: the decrypted payload size and its `seq`.
  Record r;
  r.record_type = RecordType::pong;
  r.header = {{"requestId", "q"}, {"seq", 12}};
  r.payload = Bytes(3, 'x');
  r.header_bytes = 25;
  // The sum is 55, the wireBytes expected below: an encrypted record is 16 bytes longer than its
  // plaintext parts.
  r.wire_bytes = 11 + 25 + 3 + 16;
  r.encrypted = true;
  test::run(monitor_record(log, "received", "tcp", r, std::nullopt, "h:6688"));

  // Draining returns the newest entry first, so the received PONG, logged second, is at index 0.
  auto entries = test::run(drain_monitor_entries(*log));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(shown(entries[0]),
            R"({"at":"T","category":"transport","detail":"received PONG record","direction":"received",)"
            R"("protocol":"tcp","record":"PONG","local":null,"remote":"h:6688","encrypted":true,"headerBytes":25,)"
            R"("payloadBytes":3,"wireBytes":55,"topic":null,"sequence":12,"requestId":"q"})");
  EXPECT_EQ(shown(entries[1]),
            R"({"at":"T","category":"transport","detail":"sent PING record","direction":"sent","protocol":"udp",)"
            R"("record":"PING","local":"127.0.0.1:4000","remote":"h:6688","encrypted":false,"headerBytes":55,)"
            R"("payloadBytes":0,"wireBytes":66,"topic":null,"sequence":null,"requestId":null})");
  // Six bytes are fewer than the 11 that precede a header, so the count must be 0 and nothing may
  // be read past the end.
  EXPECT_EQ(encoded_header_bytes(Bytes{0x5a, 0x55, 1, 8, 0, 0}), 0u);
}

TEST(Monitor, KeepsTheThousandNewestAndDrainsNewestFirst) {
  auto log = std::make_shared<MonitorLog>();
  // The handle is a parameter, so the coroutine frame holds its own copy across each co_await.
  auto fill = [](MonitorHandle log) -> awaitable<void> {
    // The loop writes 1001 notes, "0" to "1000". One more than the log holds pushes out the
    // oldest, so "1" must be last in the drain.
    for (int i = 0; i <= 1000; ++i) co_await monitor_note(log, "logic", std::to_string(i), std::nullopt, std::nullopt);
  };
  test::run(fill(log));
  auto entries = test::run(drain_monitor_entries(*log));
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front().detail, "1000");
  EXPECT_EQ(entries[1].detail, "999");
  EXPECT_EQ(entries.back().detail, "1");
  // The first drain took the entries out, and draining an empty log is allowed and gives an empty
  // list.
  EXPECT_TRUE(test::run(drain_monitor_entries(*log)).empty());
  EXPECT_TRUE(test::run(drain_monitor_entries(*log)).empty());

  test::run(monitor_note(log, "logic", "x", std::nullopt, std::nullopt));
  // The note just written must be gone after this, so the drain that follows finds nothing.
  test::run(clear_monitor_entries(*log));
  EXPECT_TRUE(test::run(drain_monitor_entries(*log)).empty());
}

}  // namespace
}  // namespace zorv
