// Protected records through the codec: the vectors of an independent implementation are
// reproduced by encode_record and opened by read_record and decode_datagram, and the codec's
// own rules around protection hold (object header, `seq` set by the state, limits counted
// with `seq`, nothing consumed by a record that is refused before sealing).
#include <gtest/gtest.h>

#include <string>

#include "core/protocol/record.hpp"
#include "core/protocol/record_reader.hpp"
#include "unit/async_run.hpp"
#include "support/memory_stream.hpp"
#include "unit/vector_file.hpp"

namespace zorv {
namespace {

const json& protection() { return test::zorv_vectors().at("protection"); }

NoncePrefix prefix(const char* name) { return test::from_hex_fixed<4>(protection().at(name).get<std::string>()); }

// A protection state of the vectors' key; `send` and `receive` name the prefixes.
SessionCrypto state(const char* send, const char* receive, bool window) {
  auto key = test::from_hex_fixed<32>(protection().at("keyHex").get<std::string>());
  auto s = SessionCrypto::create(key, prefix(send), prefix(receive), window);
  if (!s) throw std::runtime_error(s.error().text());
  return std::move(*s);
}

struct Vector {
  std::string name;
  Bytes bytes;
};
std::vector<Vector> vectors(const char* list) {
  std::vector<Vector> out;
  for (const auto& v : protection().at(list)) out.push_back({v.at("name"), test::from_hex(v.at("bytesHex").get<std::string>())});
  return out;
}

// Opens every vector of a stream list read back to back from one stream.
std::vector<Record> read_stream_vectors(const std::vector<Vector>& list, SessionCrypto& receiver, std::size_t chunk) {
  Bytes data;
  for (const auto& v : list) data.insert(data.end(), v.bytes.begin(), v.bytes.end());
  asio::io_context context;
  test::MemoryStream stream(context.get_executor(), data, chunk);
  BufferedReader<test::MemoryStream> reader(stream);
  std::vector<Record> out;
  for (const auto& v : list) {
    auto r = test::run(context, read_record(reader, kStreamMagic, &receiver, kDefaultLimits));
    if (!r) throw std::runtime_error(v.name + ": " + r.error().text());
    out.push_back(std::move(*r));
  }
  return out;
}

// Encodes the opened record again with `sender`; the caller's own `seq` must be replaced.
void expect_reencoded(const Vector& v, const Record& opened, SessionCrypto& sender) {
  json header = opened.header;
  header["seq"] = 999;
  const std::uint16_t magic = static_cast<std::uint16_t>((v.bytes[0] << 8) | v.bytes[1]);
  auto encoded = encode_record(magic, opened.record_type, header, opened.payload, &sender, kDefaultLimits);
  ASSERT_TRUE(encoded) << v.name << ": " << encoded.error().text();
  EXPECT_EQ(test::to_hex(*encoded), test::to_hex(v.bytes)) << v.name;
}

TEST(RecordProtection, ClientStreamVectors) {
  const auto list = vectors("clientStreamRecords");
  ASSERT_EQ(list.size(), 2u);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
    // The Broker's view: what the client sealed with its prefix.
    auto receiver = state("serverPrefixHex", "clientPrefixHex", false);
    auto records = read_stream_vectors(list, receiver, chunk);
    EXPECT_EQ(records[0].record_type, RecordType::auth);
    EXPECT_EQ(records[0].header.at("seq"), 1);
    EXPECT_TRUE(records[0].payload.empty());
    EXPECT_EQ(records[1].record_type, RecordType::publish);
    EXPECT_EQ(records[1].header.at("seq"), 2);
    EXPECT_EQ(std::string(records[1].payload.begin(), records[1].payload.end()), "hello");
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_TRUE(records[i].encrypted) << list[i].name;
      EXPECT_EQ(records[i].wire_bytes, list[i].bytes.size()) << list[i].name;
      EXPECT_EQ(records[i].payload.size() + kPrefixSize + records[i].header_bytes + kTagSize, list[i].bytes.size())
          << list[i].name;
    }

    auto sender = state("clientPrefixHex", "serverPrefixHex", false);
    for (std::size_t i = 0; i < list.size(); ++i) expect_reencoded(list[i], records[i], sender);
    EXPECT_EQ(sender.next_send_sequence(), 3u);
  }
}

TEST(RecordProtection, BrokerStreamVector) {
  const auto list = vectors("brokerStreamRecords");
  auto client_receive = state("clientPrefixHex", "serverPrefixHex", false);
  auto records = read_stream_vectors(list, client_receive, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record_type, RecordType::message);
  EXPECT_EQ(records[0].header.at("topicSequence"), 3);
  EXPECT_EQ(std::string(records[0].payload.begin(), records[0].payload.end()), "hi");

  auto broker_send = state("serverPrefixHex", "clientPrefixHex", false);
  expect_reencoded(list[0], records[0], broker_send);
}

// The session reader's form: the MESSAGE's members alone, opened with the `seq` they hold; the
// same record again is a replay on that path too.
TEST(RecordProtection, BrokerStreamVectorReadAsMembers) {
  const auto list = vectors("brokerStreamRecords");
  Bytes data = list[0].bytes;
  data.insert(data.end(), list[0].bytes.begin(), list[0].bytes.end());
  auto client_receive = state("clientPrefixHex", "serverPrefixHex", false);
  auto by_value = read_stream_vectors(list, client_receive, 1);

  auto receiver = state("clientPrefixHex", "serverPrefixHex", false);
  asio::io_context context;
  test::MemoryStream stream(context.get_executor(), data, 4096);
  BufferedReader<test::MemoryStream> reader(stream);
  auto first = test::run(context, read_record(reader, kStreamMagic, &receiver, kDefaultLimits,
                                              HeaderForm::message_members));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->header.is_null());
  ASSERT_TRUE(first->members.has_value());
  EXPECT_EQ(*first->members, HeaderMembers(by_value[0].header));
  EXPECT_EQ(first->members->topic_sequence.number, 3u);
  EXPECT_EQ(first->payload, by_value[0].payload);
  auto again = read_buffered_record(reader, kStreamMagic, &receiver, kDefaultLimits, HeaderForm::message_members);
  ASSERT_TRUE(again.has_value());
  ASSERT_FALSE(*again);
  EXPECT_EQ(again->error().text(), "ZORV replayed sequence");
}

TEST(RecordProtection, ClientDatagramVector) {
  const auto list = vectors("clientDatagrams");
  ASSERT_EQ(list.size(), 1u);
  auto broker_receive = state("udpServerPrefixHex", "udpClientPrefixHex", true);
  auto opened = decode_datagram(list[0].bytes, kDatagramMagic, &broker_receive, kDefaultLimits);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->record_type, RecordType::udp_bind);
  EXPECT_TRUE(opened->encrypted);
  EXPECT_EQ(opened->header, json({{"seq", 1}, {"udpAssociationToken", "tok"}}));
  EXPECT_EQ(opened->wire_bytes, list[0].bytes.size());

  auto client_send = state("udpClientPrefixHex", "udpServerPrefixHex", true);
  expect_reencoded(list[0], *opened, client_send);

  // The same datagram again is a replay; a changed header byte no longer authenticates.
  auto again = decode_datagram(list[0].bytes, kDatagramMagic, &broker_receive, kDefaultLimits);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "ZORV replayed sequence");
  auto fresh = state("udpServerPrefixHex", "udpClientPrefixHex", true);
  Bytes forged = list[0].bytes;
  forged[kPrefixSize + 20] ^= 1;  // inside the token text
  auto refused = decode_datagram(forged, kDatagramMagic, &fresh, kDefaultLimits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "ZORV decryption failed");
}

TEST(RecordProtection, RefusalsBeforeSealingKeepTheSequence) {
  struct Case {
    const char* name;
    json header;
    std::size_t payload;
    const char* error;
  };
  // {"p":"<n bytes>","seq":1} is n + 16 bytes long; without `seq` it is n + 8.
  auto padded = [](std::size_t n) { return json{{"p", std::string(n, 'x')}}; };
  const Case cases[] = {
      {"header that is not an object", json::array(), 0, "ZORV header must be object"},
      {"string header", json("AUTH"), 0, "ZORV header must be object"},
      {"payload over the limit, even with a bad header", json::array(), 65537, "ZORV payload exceeds limit"},
      {"header over the limit only once `seq` is added", padded(1009), 0, "ZORV header exceeds limit"},
  };
  auto sender = state("clientPrefixHex", "serverPrefixHex", false);
  for (const auto& c : cases) {
    auto encoded =
        encode_record(kStreamMagic, RecordType::publish, c.header, Bytes(c.payload, 'p'), &sender, kDefaultLimits);
    ASSERT_FALSE(encoded) << c.name;
    EXPECT_EQ(encoded.error().text(), c.error) << c.name;
    EXPECT_EQ(sender.next_send_sequence(), 1u) << c.name;
  }
  // Exactly at the limit with `seq` counted, it is accepted and carries the first sequence.
  auto encoded = encode_record(kStreamMagic, RecordType::publish, padded(1008), {}, &sender, kDefaultLimits);
  ASSERT_TRUE(encoded) << encoded.error().text();
  EXPECT_EQ(encoded_header_bytes(*encoded), 1024u);
  EXPECT_EQ(sender.next_send_sequence(), 2u);
}

TEST(RecordProtection, TamperedStreamRecordFailsToOpen) {
  auto list = vectors("brokerStreamRecords");
  Bytes data = list[0].bytes;
  data[3] = 9;  // the type byte is authenticated too: MESSAGE becomes PONG
  auto receiver = state("clientPrefixHex", "serverPrefixHex", false);
  asio::io_context context;
  test::MemoryStream stream(context.get_executor(), data, 1);
  BufferedReader<test::MemoryStream> reader(stream);
  auto r = test::run(context, read_record(reader, kStreamMagic, &receiver, kDefaultLimits));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "ZORV decryption failed");
}

}  // namespace
}  // namespace zorv
