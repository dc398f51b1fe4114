// Record protection state: sequence numbering, the stream and window replay rules, tamper
// detection and the end of the sequence space.
#include <gtest/gtest.h>

#include <limits>

#include "core/protocol/session_crypto.hpp"
#include "unit/protocol/protected_layout.hpp"
#include "unit/vector_file.hpp"

namespace zorv {

// Reaches into SessionCrypto's own members for the tests below. It stands outside the unnamed
// namespace on purpose: inside, it would be a different type from the
// zorv::SessionCryptoTestAccess that another declaration can name.
struct SessionCryptoTestAccess {
  // Overwrites the send counter without checks, which makes the end of the 64-bit range testable
  // without sealing that many records. Moving it backwards would make the state use a number
  // again.
  static void set_next_send(SessionCrypto& state, std::uint64_t n) { state.next_send_ = n; }
  static NoncePrefix send_prefix(const SessionCrypto& state) { return state.send_prefix_; }
  static NoncePrefix receive_prefix(const SessionCrypto& state) { return state.receive_prefix_; }
};

namespace {

using nlohmann::json;
using test::as_bytes;
using test::Bytes;
using test::open_record;
using test::seal_record;

const std::array<std::uint8_t, 32> kKey = test::from_hex_fixed<32>(
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// create() takes the send prefix first and the receive prefix second. The two ends of a connection
// pass the same pair in opposite order, so what one seals under kClient the other opens under
// kClient.
constexpr NoncePrefix kClient{1, 2, 3, 4};
constexpr NoncePrefix kServer{0xa1, 0xa2, 0xa3, 0xa4};

// The two ends of one direction: what the client sends, the Broker receives.
struct Direction {
  SessionCrypto sender;
  SessionCrypto receiver;
};

// With window_mode false the receiver accepts only growing sequence numbers, as on a stream; with
// true it also accepts late ones within a window of 64, each once.
Direction direction(bool window_mode) {
  return Direction{*SessionCrypto::create(kKey, kClient, kServer, window_mode),
                   *SessionCrypto::create(kKey, kServer, kClient, window_mode)};
}

// Protected records 1..n from one sender, with distinct payloads.
std::vector<Bytes> records(SessionCrypto& sender, std::size_t n) {
  std::vector<Bytes> out;
  // Counts from 1 to match the sequence numbers of a fresh sender: the record with sequence n is
  // at index n - 1 and carries the text "payload n". The tests rely on this when they pick records
  // by index.
  for (std::size_t i = 1; i <= n; ++i) {
    auto record = seal_record(sender, json{{"topic", "t"}}, as_bytes("payload " + std::to_string(i)));
    EXPECT_TRUE(record);
    out.push_back(std::move(*record));
  }
  return out;
}

std::string error_of(const Result<Bytes>& r) { return r ? std::string("(accepted)") : r.error().text(); }

TEST(SessionCrypto, SequencesStartAtOneAndRoundTrip) {
  auto d = direction(false);
  EXPECT_EQ(d.sender.next_send_sequence(), 1u);
  auto first = seal_record(d.sender, json{{"topic", "t"}}, as_bytes("hello"));
  // Both records are sealed before either is opened, which takes the send counter from 1 to 3
  // while the receiver is still at 0. The empty payload leaves only prefix, header and tag, and
  // opening it must succeed with an empty result.
  auto second = seal_record(d.sender, json::object(), {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(d.sender.next_send_sequence(), 3u);

  auto opened = open_record(d.receiver, *first);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "hello");
  EXPECT_EQ(d.receiver.highest_received(), 1u);
  auto empty = open_record(d.receiver, *second);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(d.receiver.highest_received(), 2u);
}

TEST(SessionCrypto, SequenceMustBeAPositiveIntegerNumber) {
  const json bad_headers[] = {
      json{{"seq", 0}},
      json{{"seq", -1}},
      json{{"seq", 1.5}},
      json{{"seq", 1.0}},
      json::parse(R"({"seq":18446744073709551616})"),  // beyond 64 bits: read as a float
      json{{"seq", "1"}},
      json{{"seq", nullptr}},
      json{{"seq", true}},
      json{{"seq", json::array({1})}},
      json{{"topic", "t"}},
      json::array({json{{"seq", 1}}}),
      json("seq"),
  };
  // One receiver per mode sees all the bad headers in turn. The payload and the zero tag are only
  // placeholders: the error must be about the sequence and not about decryption, so the number is
  // checked first.
  for (bool window_mode : {false, true}) {
    auto d = direction(window_mode);
    for (const auto& header : bad_headers) {
      Bytes payload(4);
      std::array<std::uint8_t, 16> tag{};
      auto r = d.receiver.open({}, header, payload, tag);
      ASSERT_FALSE(r) << header.dump();
      EXPECT_EQ(r.error().text(), "invalid ZORV sequence") << header.dump();
    }
    // Refused headers must leave no trace; a changed highest number or seen set could make later
    // valid records look like replays.
    EXPECT_EQ(d.receiver.highest_received(), 0u);
    EXPECT_EQ(d.receiver.seen_count(), 0u);
  }
}

// Index 0 is sequence 1 and index 2 is sequence 3, so the order of arrival is 1, 3, 3, 2, 4.
// Sequence 2 was not received before, but it is below the highest number and a stream refuses it
// all the same.
TEST(SessionCrypto, StreamAcceptsOnlyIncreasingSequences) {
  auto d = direction(false);
  auto r = records(d.sender, 4);
  ASSERT_TRUE(open_record(d.receiver, r[0]));
  ASSERT_TRUE(open_record(d.receiver, r[2]));  // gaps are allowed
  EXPECT_EQ(error_of(open_record(d.receiver, r[2])), "ZORV replayed sequence");
  EXPECT_EQ(error_of(open_record(d.receiver, r[1])), "ZORV replayed sequence");
  EXPECT_EQ(d.receiver.highest_received(), 3u);
  EXPECT_TRUE(open_record(d.receiver, r[3]));
}

TEST(SessionCrypto, ForgedRecordStillUsesUpItsSequence) {
  for (bool window_mode : {false, true}) {
    auto d = direction(window_mode);
    auto r = records(d.sender, 1);
    auto forged = r[0];
    // Flips a bit in the last byte of the tag and leaves the header alone, so the forged copy
    // claims the same sequence number as the real record. That number is marked as received even
    // though decryption fails, in both modes.
    forged.back() ^= 1;
    EXPECT_EQ(error_of(open_record(d.receiver, forged)), "ZORV decryption failed");
    EXPECT_EQ(error_of(open_record(d.receiver, r[0])), "ZORV replayed sequence") << "window " << window_mode;
  }
}

TEST(SessionCrypto, OneChangedByteAnywhereFailsDecryption) {
  auto d = direction(false);
  auto record = seal_record(d.sender, json{{"topic", "t"}}, as_bytes("payload"));
  ASSERT_TRUE(record);
  const std::size_t header_end = 11 + ((std::size_t{(*record)[5]} << 8) | (*record)[6]);
  const std::string header_text(record->begin() + 11, record->begin() + header_end);
  // The header text is {"seq":1,"topic":"t"}, 21 bytes long. Searching with both quotes skips the
  // key "topic" and finds the value at 17, so the letter is at 11 + 17 + 1 = 29 in the record.
  const std::size_t topic_value = 11 + header_text.find("\"t\"") + 1;

  struct Case {
    const char* name;
    std::size_t offset;
  };
  // The offsets avoid the length fields and the JSON syntax, because open_record() would otherwise
  // fail or throw before reaching the state. Flipping the lowest bit turns type 24 into 25 and the
  // topic "t" into "u", and both still parse.
  const Case cases[] = {
      {"fixed prefix (record type)", 3},
      {"header (topic text)", topic_value},
      {"ciphertext", header_end + 2},
      {"tag", record->size() - 16},
  };
  for (const auto& c : cases) {
    // A new receiver for each case is needed because a failed attempt uses up sequence 1; a shared
    // one would report a replay from the second case on.
    auto receiver = *SessionCrypto::create(kKey, kServer, kClient, false);
    auto changed = *record;
    changed[c.offset] ^= 0x01;
    EXPECT_EQ(error_of(open_record(receiver, changed)), "ZORV decryption failed") << c.name;
  }
  // Control case: the unchanged record opens, so the failures above come from the changed byte and
  // not from the setup.
  auto receiver = *SessionCrypto::create(kKey, kServer, kClient, false);
  EXPECT_TRUE(open_record(receiver, *record));
}

TEST(SessionCrypto, EachDirectionHasItsOwnPrefix) {
  auto state = *SessionCrypto::create(kKey, kClient, kServer, false);
  auto own = seal_record(state, json::object(), as_bytes("x"));
  ASSERT_TRUE(own);
  // The record was sealed under the send prefix and is opened under the receive prefix, so it
  // fails to decrypt. The error is not a replay, because sending sequence 1 does not mark it as
  // received.
  EXPECT_EQ(error_of(open_record(state, *own)), "ZORV decryption failed");
}

TEST(SessionCrypto, WindowAcceptsLateSequencesOnceWithin64) {
  auto d = direction(true);
  auto r = records(d.sender, 170);
  auto deliver = [&](std::uint64_t seq) { return open_record(d.receiver, r[seq - 1]); };

  ASSERT_TRUE(deliver(100));
  // With 100 as the highest number, the window covers 37 to 100, since 100 - 64 = 36 is already
  // too old. These 63 late records and number 100 itself fill the set to exactly 64.
  for (std::uint64_t seq = 37; seq <= 99; ++seq) {
    auto opened = deliver(seq);
    ASSERT_TRUE(opened) << seq << ": " << opened.error().text();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "payload " + std::to_string(seq));
    EXPECT_LE(d.receiver.seen_count(), 64u);
  }
  EXPECT_EQ(d.receiver.seen_count(), 64u);
  // 36 and 1 lie outside the window and were not received before, while 37, 64, 99 and 100 are
  // inside it and already seen. Both kinds give the same error text.
  for (std::uint64_t seq : {36, 1, 37, 64, 99, 100}) EXPECT_EQ(error_of(deliver(seq)), "ZORV replayed sequence") << seq;

  // Moving the window forward forgets what fell out of it and keeps the set bounded.
  ASSERT_TRUE(deliver(170));
  EXPECT_EQ(d.receiver.highest_received(), 170u);
  EXPECT_EQ(d.receiver.seen_count(), 1u);  // 100 fell out: 170 - 64 = 106
  EXPECT_EQ(error_of(deliver(106)), "ZORV replayed sequence");
  // The window now covers 107 to 170. None of 107 to 169 has been seen, so all 63 are accepted
  // late, and with 170 the set is full at 64 again.
  for (std::uint64_t seq = 107; seq <= 169; ++seq) ASSERT_TRUE(deliver(seq)) << seq;
  EXPECT_EQ(d.receiver.seen_count(), 64u);
  EXPECT_EQ(d.receiver.highest_received(), 170u);
}

TEST(SessionCrypto, SendSequenceStopsBeforeOverflow) {
  auto d = direction(false);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // kMax - 1 is the last number that can be sent. Sealing with it moves the counter to kMax, which
  // only marks the end and is not used for a record.
  SessionCryptoTestAccess::set_next_send(d.sender, kMax - 1);
  auto last = seal_record(d.sender, json::object(), as_bytes("last"));
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(d.sender.next_send_sequence(), kMax);

  // seal_record() writes kMax into its header, but the state refuses to seal it. The counter stays
  // where it is, so it cannot wrap to 0 and begin using numbers again.
  auto refused = seal_record(d.sender, json::object(), as_bytes("x"));
  EXPECT_EQ(error_of(refused), "ZORV send sequence overflow");
  EXPECT_EQ(d.sender.next_send_sequence(), kMax);

  // The receiver takes the largest number that was sent.
  auto opened = open_record(d.receiver, *last);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(d.receiver.highest_received(), kMax - 1);
}

TEST(SessionCrypto, MoveWipesTheSourceAndKeepsTheState) {
  auto d = direction(true);
  auto r = records(d.sender, 3);
  ASSERT_TRUE(open_record(d.receiver, r[1]));

  SessionCrypto moved = std::move(d.receiver);
  // Reading the state after the move is intended here. The send counter must be 0, which also
  // tells a wiped state from a new one, whose counter starts at 1.
  EXPECT_EQ(d.receiver.highest_received(), 0u);
  EXPECT_EQ(d.receiver.seen_count(), 0u);
  EXPECT_EQ(d.receiver.next_send_sequence(), 0u);
  EXPECT_EQ(SessionCryptoTestAccess::send_prefix(d.receiver), NoncePrefix{});
  EXPECT_EQ(SessionCryptoTestAccess::receive_prefix(d.receiver), NoncePrefix{});

  EXPECT_EQ(moved.highest_received(), 2u);
  // The replay history must travel with the key: sequence 2 was opened before the move and is
  // still refused. Sequence 1 is accepted afterwards only because this pair uses the window mode.
  EXPECT_EQ(error_of(open_record(moved, r[1])), "ZORV replayed sequence");
  EXPECT_TRUE(open_record(moved, r[0]));
  EXPECT_TRUE(open_record(moved, r[2]));

  // A moved-from state cannot encrypt; the failure still uses up its number.
  SessionCrypto source = std::move(d.sender);
  auto failed = seal_record(d.sender, json::object(), as_bytes("x"));
  EXPECT_EQ(error_of(failed), "ZORV encryption failed");
  // The wiped counter goes from 0 to 1 although encryption failed, unlike the overflow case above,
  // where a refusal leaves the counter unchanged.
  EXPECT_EQ(d.sender.next_send_sequence(), 1u);
}

// --- agreement with the independent implementation ---------------------------------------

struct VectorRecord {
  std::string name;
  Bytes bytes;
};

std::vector<VectorRecord> vector_records(const char* list) {
  std::vector<VectorRecord> out;
  for (const auto& r : test::zorv_vectors().at("protection").at(list)) {
    out.push_back({r.at("name"), test::from_hex(r.at("bytesHex").get<std::string>())});
  }
  return out;
}

NoncePrefix vector_prefix(const char* name) {
  return test::from_hex_fixed<4>(test::zorv_vectors().at("protection").at(name).get<std::string>());
}

std::array<std::uint8_t, 32> vector_key() {
  return test::from_hex_fixed<32>(test::zorv_vectors().at("protection").at("keyHex").get<std::string>());
}

// Re-seals a vector record from its parts with `sender` and expects the same bytes.
void expect_reproduced(SessionCrypto& sender, const VectorRecord& record, std::span<const std::uint8_t> plaintext) {
  const std::size_t header_size = (std::size_t{record.bytes[5]} << 8) | record.bytes[6];
  auto header = json::parse(record.bytes.begin() + 11, record.bytes.begin() + 11 + header_size);
  // The sequence is removed so that seal_record() has to supply it from the sender's counter. The
  // bytes can match only if that counter equals the vector's number, so the records of a list must
  // be passed in order to one sender that starts fresh.
  header.erase("seq");
  // Type and magic are taken from the vector, since the defaults of seal_record() fit only a
  // stream record of type 24. The magic is read big-endian from the first two bytes.
  auto again = seal_record(sender, header, plaintext, record.bytes[3], (record.bytes[0] << 8) | record.bytes[1]);
  ASSERT_TRUE(again);
  EXPECT_EQ(test::to_hex(*again), test::to_hex(record.bytes)) << record.name;
}

TEST(ProtectionVectors, ClientStreamRecords) {
  auto client_send = *SessionCrypto::create(vector_key(), vector_prefix("clientPrefixHex"),
                                            vector_prefix("serverPrefixHex"), false);
  auto broker_receive = *SessionCrypto::create(vector_key(), vector_prefix("serverPrefixHex"),
                                               vector_prefix("clientPrefixHex"), false);
  const char* plaintexts[] = {"", "hello"};
  auto records = vector_records("clientStreamRecords");
  ASSERT_EQ(records.size(), 2u);
  // Both states live across the loop: the second record has sequence 2 and needs the sender's
  // counter to have been advanced by the first.
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto opened = open_record(broker_receive, records[i].bytes);
    ASSERT_TRUE(opened) << records[i].name << ": " << opened.error().text();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintexts[i]) << records[i].name;
    expect_reproduced(client_send, records[i], *opened);
  }
}

TEST(ProtectionVectors, BrokerStreamRecord) {
  auto client_receive = *SessionCrypto::create(vector_key(), vector_prefix("clientPrefixHex"),
                                               vector_prefix("serverPrefixHex"), false);
  auto broker_send = *SessionCrypto::create(vector_key(), vector_prefix("serverPrefixHex"),
                                            vector_prefix("clientPrefixHex"), false);
  for (const auto& record : vector_records("brokerStreamRecords")) {
    auto opened = open_record(client_receive, record.bytes);
    ASSERT_TRUE(opened) << record.name << ": " << opened.error().text();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "hi");
    expect_reproduced(broker_send, record, *opened);
  }
}

TEST(ProtectionVectors, ClientDatagram) {
  // Datagrams use their own pair of prefixes and the window mode, as they can arrive late or out
  // of order.
  auto client_send = *SessionCrypto::create(vector_key(), vector_prefix("udpClientPrefixHex"),
                                            vector_prefix("udpServerPrefixHex"), true);
  auto broker_receive = *SessionCrypto::create(vector_key(), vector_prefix("udpServerPrefixHex"),
                                               vector_prefix("udpClientPrefixHex"), true);
  for (const auto& record : vector_records("clientDatagrams")) {
    auto opened = open_record(broker_receive, record.bytes);
    ASSERT_TRUE(opened) << record.name << ": " << opened.error().text();
    EXPECT_TRUE(opened->empty());
    expect_reproduced(client_send, record, *opened);
  }
}

}  // namespace
}  // namespace zorv
