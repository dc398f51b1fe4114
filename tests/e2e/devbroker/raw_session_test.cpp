// zorv-devbroker as a process, driven record by record: deduplication of a repeated publish,
// the order of replay and answers, and hostile input.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "raw_client.hpp"
#include "support/raw_record.hpp"

namespace zorv::devbroker::test {
namespace {
using namespace ::zorv::test;

// The publisher session and topic are fixed, so two publishes count as the same one exactly when
// their publisher sequence is equal. The request ID only pairs an answer with its request.
json publish_header(const std::string& request_id, std::uint64_t publisher_sequence) {
  return json{{"publisherSequence", publisher_sequence},
              {"publisherSessionId", "pub-session-1"},
              {"requestId", request_id},
              {"topic", "dedup/t"}};
}

TEST(RawSession, RepeatedPublishIsAcknowledgedAgainButStoredOnce) {
  DevBroker broker;
  const json& f = broker.facts();
  RawClient client(f.at("port"));
  ASSERT_TRUE(client.log_in(f.at("clientId"), f.at("username"), f.at("password")));

  // The retry carries the same publisher identity and sequence (as after a lost PUB_ACK).
  for (const char* id : {"p1", "p1-retry"}) {
    client.send(RecordType::publish, publish_header(id, 1), "first");
    auto ack = client.receive();
    ASSERT_TRUE(ack.has_value());
    ASSERT_EQ(ack->record_type, RecordType::pub_ack);
    EXPECT_EQ(ack->header.at("requestId"), id);
    // Both rounds expect position 1: the retry is answered with the position of the stored message
    // and not with a new one.
    EXPECT_EQ(ack->header.at("topicSequence"), 1);
  }
  client.send(RecordType::publish, publish_header("p2", 2), "second");
  auto ack = client.receive();
  ASSERT_TRUE(ack && ack->record_type == RecordType::pub_ack);
  // Position 2 and not 3 shows that the retry took up no place in the topic.
  EXPECT_EQ(ack->header.at("topicSequence"), 2);

  // The replay is queued before the PONG, so everything retained arrives ahead of it.
  client.send(RecordType::subscribe, json{{"filter", "dedup/t"},
                                          {"from", "earliest"},
                                          {"requestId", "s1"},
                                          {"subscriptionId", "sub1"},
                                          {"workerId", "w"}});
  // The PONG serves as an end mark. The loop below can read until it arrives without knowing how
  // many messages the replay holds.
  client.send(RecordType::ping, json{{"requestId", "ping1"}});
  std::vector<std::string> seen;
  for (;;) {
    auto r = client.receive();
    ASSERT_TRUE(r.has_value());
    if (r->record_type == RecordType::message) {
      // A message is noted as position and payload, such as "1:first", and other records by their
      // type name, so one comparison checks content, order and the absence of a second copy.
      seen.push_back(std::to_string(r->header.at("topicSequence").get<int>()) + ":" +
                     std::string(r->payload.begin(), r->payload.end()));
    } else {
      seen.push_back(std::string(record_type_name(r->record_type)));
    }
    if (r->record_type == RecordType::pong) break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"SUB_ACK", "1:first", "2:second", "PONG"}));
}

TEST(RawSession, HostileInputIsAnsweredOrClosedAndTheBrokerGoesOn) {
  DevBroker broker;
  const json& f = broker.facts();
  const std::uint16_t port = f.at("port");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<RecordType> answer;  // what comes before the close, if anything
    // Set when the bytes stop inside a record. Without the end of stream the Broker could not tell
    // that the rest will never come.
    bool shut_down_after = false;
  };
  // Version 2 is the one thing wrong here; the logins in this file that succeed ask for version 1.
  const std::string hello = R"({"requestId":"h","supportedVersion":2})";
  const std::string publish = R"({"requestId":"p","topic":"a"})";
  // The JSON ends inside the password string, so parsing fails with a secret in the input. The log
  // is searched for that text at the end.
  const std::string broken_auth = R"({"clientId":"c","password":"hunter2-secret)";
  // The plain arguments of raw_prefix are type, flags, header length and payload length. The two
  // cases over a limit send the prefix alone, so the Broker has to refuse on the announced length
  // without waiting for a body. The record that breaks off announces 40 header bytes and delivers
  // 12.
  const std::vector<Case> cases = {
      {"wrong magic", raw_prefix(RawPrefix{.type = 1, .header_length = 2, .magic = 0x5A58}), std::nullopt},
      {"header over the limit", raw_prefix(1, 0, 1025, 0), std::nullopt},
      {"payload over the limit", raw_prefix(24, 0, 2, 65537), std::nullopt},
      {"unknown record type", raw_prefix(12, 0, 2, 0), std::nullopt},
      {"header that is not JSON", raw_prefix(1, 0, 3, 0) + "{x}", std::nullopt},
      {"AUTH header that breaks off", raw_record(kRawStreamMagic, 3, 0, broken_auth, {}), std::nullopt},
      {"protected record before any key", raw_prefix(1, 1, 2, 0) + "{}" + std::string(16, '\0'), std::nullopt},
      {"stream ends inside a record", raw_prefix(1, 0, 40, 0) + "{\"requestId\"", std::nullopt, true},
      {"PUBLISH before HELLO", raw_record(kRawStreamMagic, 24, 0, publish, {}), RecordType::error},
      {"unsupported version", raw_record(kRawStreamMagic, 1, 0, hello, {}), RecordType::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own connection, since each one ends with the Broker closing it.
    RawClient client(port);
    client.send_bytes(c.bytes);
    if (c.shut_down_after) client.shut_down_sending();
    if (c.answer) {
      auto r = client.receive();
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->record_type, *c.answer);
    }
    EXPECT_TRUE(client.closed_by_peer());
  }

  // A wrong password is answered with AUTH_ERROR and its code, then the stream closes.
  RawClient intruder(port);
  intruder.send(RecordType::hello, json{{"requestId", "h"}, {"supportedVersion", 1}});
  ASSERT_EQ(intruder.receive()->record_type, RecordType::hello_ack);
  // The client ID and username are real, so only the password can be the reason for the refusal.
  intruder.send(RecordType::auth, json{{"clientId", f.at("clientId")},
                                       {"password", "not the password"},
                                       {"requestId", "a"},
                                       {"username", f.at("username")}});
  auto refused = intruder.receive();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->record_type, RecordType::auth_error);
  EXPECT_EQ(refused->header.value("code", ""), "authentication_failed");
  EXPECT_EQ(refused->header.value("requestId", ""), "a");
  EXPECT_TRUE(intruder.closed_by_peer());

  // The log names what went wrong but never quotes what the peer sent.
  EXPECT_EQ(broker.log().find("hunter2"), std::string::npos);

  // After all that the Broker still serves.
  RawClient client(port);
  EXPECT_TRUE(client.log_in(f.at("clientId"), f.at("username"), f.at("password")));
  // Exit status 0 shows that the input above left the process able to shut down normally.
  EXPECT_EQ(broker.stop(), 0);
}

TEST(RawSession, ConnectionBoundAndSlowReaderAreEnforced) {
  // Two connections are just enough for the slow reader and the publisher. The queue bound is 1
  // MiB, which the messages below exceed many times over.
  DevBroker broker({"--max-connections", "2", "--max-queued-bytes", "1048576"});
  const json& f = broker.facts();
  const std::uint16_t port = f.at("port");

  RawClient slow(port);
  ASSERT_TRUE(slow.log_in(f.at("clientId"), f.at("username"), f.at("password")));
  slow.send(RecordType::subscribe, json{{"filter", "big/#"},
                                        {"from", "latest"},
                                        {"requestId", "s"},
                                        {"subscriptionId", "sub"},
                                        {"workerId", "w"}});
  RawClient publisher(port);
  ASSERT_TRUE(publisher.log_in(f.at("clientId"), f.at("username"), f.at("password")));

  RawClient third(port);
  // Connecting itself succeeds, or the constructor would have thrown. The Broker enforces its
  // bound by closing the extra connection.
  EXPECT_TRUE(third.closed_by_peer());

  // The slow client never reads: once the socket buffers are full, its output queue grows
  // until the bound, and the Broker drops it instead of buffering on.
  const std::string payload(60000, 'x');
  for (int i = 0; i < 400; ++i) {
    publisher.send(RecordType::publish, json{{"requestId", "p"}, {"topic", "big/t"}}, payload);
    // Reading each answer keeps the publisher from becoming a slow reader itself, and shows that
    // the stalled subscriber does not hold up other sessions.
    auto ack = publisher.receive();
    ASSERT_TRUE(ack && ack->record_type == RecordType::pub_ack);
  }
  // This first reads off what had reached the client's socket before the drop, and only then meets
  // the end of the stream.
  EXPECT_TRUE(slow.closed_by_peer());
  EXPECT_NE(broker.log().find("slow reader"), std::string::npos);
}

}  // namespace
}  // namespace zorv::devbroker::test
