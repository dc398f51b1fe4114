// The plain record codec: encoding, the buffered stream reader and datagram decoding, each
// checked against the layout, the limits and every error text a peer can provoke.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/protocol/record.hpp"
#include "core/protocol/record_reader.hpp"
#include "unit/async_run.hpp"
#include "support/memory_stream.hpp"
#include "support/raw_record.hpp"
#include "unit/vector_file.hpp"

namespace zorv {
namespace {

using test::MemoryStream;
using test::raw_prefix;
using test::RawPrefix;

// A record laid out byte by byte. The length fields follow the bodies unless overridden,
// so that a test can announce more than it sends.
struct Raw {
  // Needs two characters: build() joins magic[0] as the high byte and magic[1] as the low byte, so
  // "ZS" becomes 0x5A53 and "ZU" becomes 0x5A55.
  std::string magic = "ZS";
  std::uint8_t version = 1;
  std::uint8_t type = 8;
  // 0 lays out a plain record and 1 a protected one, which the codec expects to end in a 16-byte
  // tag. build() does not add that tag by itself, so a complete protected layout also sets
  // `trailing` to 16.
  std::uint8_t flags = 0;
  std::string header = "{}";
  std::size_t payload = 0;   // bytes of 'p'
  std::size_t trailing = 0;  // bytes of 't' after the payload (a tag, or junk)
  // The two overrides change only the numbers written into the prefix, while the bodies keep their
  // real sizes. With header "{}" and header_length 5, the prefix promises five header bytes and
  // two are there.
  std::optional<std::uint16_t> header_length = std::nullopt;
  std::optional<std::uint32_t> payload_length = std::nullopt;
};

Bytes build(const Raw& r) {
  Bytes out = raw_prefix(RawPrefix{r.type, r.flags, r.header_length.value_or(static_cast<std::uint16_t>(r.header.size())),
                                   r.payload_length.value_or(static_cast<std::uint32_t>(r.payload)),
                                   static_cast<std::uint16_t>(static_cast<std::uint8_t>(r.magic[0]) << 8 | static_cast<std::uint8_t>(r.magic[1])), r.version});
  const std::size_t prefix_size = out.size();
  // Header and payload are allocated in one step, filled with 'p', and the header text is then
  // copied over the front, so what is left as 'p' is the payload. The real sizes are used here,
  // not the overrides; otherwise a test could not announce more than it sends.
  out.resize(prefix_size + r.header.size() + r.payload, 'p');
  std::copy(r.header.begin(), r.header.end(), out.begin() + static_cast<std::ptrdiff_t>(prefix_size));
  out.resize(out.size() + r.trailing, 't');
  return out;
}

// Puts the records end to end with nothing between them, so a reader has to find each boundary
// from the length fields alone.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A JSON header whose compact text is exactly n bytes (n >= 8).
std::string header_of_size(std::size_t n) { return "{\"p\":\"" + std::string(n - 8, 'x') + "\"}"; }

// What the JSON reader says about a text, without its excerpt of the bytes (which may be
// key material), to compare error messages against.
std::string json_reader_error(const std::string& text) {
  // The expected text comes from the JSON library itself, so the tables need not copy its wording.
  // The message is cut at "; last read: "; when that marker is absent, find() gives npos and
  // substr() keeps the whole message.
  try {
    [[maybe_unused]] json parsed = json::parse(text);
  } catch (const json::exception& e) {
    std::string message = e.what();
    return message.substr(0, message.find("; last read: "));
  }
  // Differs from the codec's error texts, so a table row that holds valid JSON by mistake shows up
  // as a mismatch.
  return "(parsed)";
}

// Turns success into a printable value too, so that a record accepted by mistake fails the
// comparison with "(ok)" instead of reading an error that is not there.
std::string error_of(const Result<Record>& r) { return r ? "(ok)" : r.error().text(); }

// Reads records one after another from `data` served in chunks of `chunk` bytes.
// How records are read: through read_record() alone, or as the session reader does, with a
// record already buffered whole decoded by read_buffered_record() first.
enum class Way { awaited, buffered_first };
const Way kWays[] = {Way::awaited, Way::buffered_first};

// Returns one result per requested read and does not stop at an error, so a test can look at what
// the reader does after a refused record. The context, stream and reader are shared by all `count`
// reads: bytes buffered during one read stay there for the next.
std::vector<Result<Record>> read_all(const Bytes& data, std::size_t chunk, std::size_t count,
                                     std::size_t initial_capacity = 16 * 1024, Way way = Way::awaited) {
  asio::io_context context;
  MemoryStream stream(context.get_executor(), data, chunk);
  BufferedReader<MemoryStream> reader(stream, initial_capacity);
  std::vector<Result<Record>> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (way == Way::buffered_first) {
      // The condition tests whether there was a result at all, not whether the record was good. A
      // whole record that is refused is stored as an error and counts as one read; with no result,
      // the loop falls through to read_record().
      if (auto whole = read_buffered_record(reader, kStreamMagic, nullptr, kDefaultLimits)) {
        out.push_back(std::move(*whole));
        continue;
      }
    }
    out.push_back(test::run(context, read_record(reader, kStreamMagic, nullptr, kDefaultLimits)));
  }
  return out;
}

// 1 splits the input at every byte, while 3 and 7 do not divide the 11-byte prefix, so cuts land
// inside its length fields. 1 << 20 exceeds the longest input built here (a little over 66 KiB),
// so the chunk size does not split it.
const std::size_t kChunkSizes[] = {1, 3, 7, 1000, 1 << 20};

// Checks both directions against the same vector: the encoder must produce the exact bytes, and
// the decoder must give back the type, header and payload. Comparing only a round trip would miss
// an error made the same way on both sides.
TEST(RecordCodec, PlainVectorsEncodeAndDecodeExactly) {
  for (const auto& v : test::zorv_vectors().at("plainRecords")) {
    const std::string name = v.at("name");
    const Bytes expected = test::from_hex(v.at("bytesHex").get<std::string>());
    const Bytes payload = test::from_hex(v.at("payloadHex").get<std::string>());
    const auto type = static_cast<RecordType>(v.at("type").get<int>());
    const std::uint16_t magic = v.at("magic") == "ZS" ? kStreamMagic : kDatagramMagic;

    // The null state means no protection, so no `seq` is added and the header must appear in the
    // output just as the vector gives it.
    auto encoded = encode_record(magic, type, v.at("header"), payload, nullptr, kDefaultLimits);
    ASSERT_TRUE(encoded) << name << ": " << encoded.error().text();
    EXPECT_EQ(test::to_hex(*encoded), test::to_hex(expected)) << name;
    EXPECT_EQ(encoded_header_bytes(*encoded), v.at("header").dump().size()) << name;

    // Stream vectors are served one byte at a time, datagrams in one piece. The first result is
    // moved out because the vector returned by read_all() is gone at the end of this statement.
    Result<Record> decoded = magic == kStreamMagic ? std::move(read_all(expected, 1, 1)[0])
                                                   : decode_datagram(expected, kDatagramMagic, nullptr, kDefaultLimits);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error().text();
    EXPECT_EQ(decoded->record_type, type) << name;
    EXPECT_EQ(decoded->header, v.at("header")) << name;
    EXPECT_EQ(decoded->payload, payload) << name;
    EXPECT_EQ(decoded->header_bytes, v.at("header").dump().size()) << name;
    EXPECT_EQ(decoded->wire_bytes, expected.size()) << name;
    EXPECT_FALSE(decoded->encrypted) << name;
  }
}

// The 13 bytes are the 11-byte prefix and "{}": magic 5a53, version 01, type 08, flags 00, header
// length 0002, payload length 00000000, then 7b7d. Both length fields are big-endian.
TEST(RecordCodec, EmptyObjectHeaderAndPayloadIsThirteenBytes) {
  auto encoded = encode_record(kStreamMagic, RecordType::ping, json::object(), {}, nullptr, kDefaultLimits);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(test::to_hex(*encoded), "5a530108000002000000007b7d");
}

TEST(RecordCodec, EncodeChecksPayloadThenHeaderAgainstTheGivenLimits) {
  struct Case {
    const char* name;
    json header;
    std::size_t payload;
    Limits limits;
    const char* error;  // nullptr: accepted
  };
  // Limits holds the header limit first and the payload limit second, and both are inclusive. With
  // Limits{2, 0}, "{}" is 2 bytes and passes, {"a":1} is 7 bytes and is refused, and a single
  // payload byte is already too much.
  const Case cases[] = {
      {"header of exactly 1024 bytes", json::parse(header_of_size(1024)), 0, kDefaultLimits, nullptr},
      {"header of 1025 bytes", json::parse(header_of_size(1025)), 0, kDefaultLimits, "ZORV header exceeds limit"},
      {"payload of exactly 65536 bytes", json::object(), 65536, kDefaultLimits, nullptr},
      {"payload of 65537 bytes", json::object(), 65537, kDefaultLimits, "ZORV payload exceeds limit"},
      {"payload is checked before the header", json::parse(header_of_size(1025)), 65537, kDefaultLimits,
       "ZORV payload exceeds limit"},
      {"any JSON value without protection", json::array({1, 2}), 0, kDefaultLimits, nullptr},
      {"limits are parameters: header", json{{"a", 1}}, 0, Limits{2, 0}, "ZORV header exceeds limit"},
      {"limits are parameters: payload", json::object(), 1, Limits{2, 0}, "ZORV payload exceeds limit"},
      {"limits are parameters: both at the limit", json::object(), 0, Limits{2, 0}, nullptr},
  };
  for (const auto& c : cases) {
    const Bytes payload(c.payload, 'p');
    auto encoded = encode_record(kStreamMagic, RecordType::publish, c.header, payload, nullptr, c.limits);
    if (c.error != nullptr) {
      ASSERT_FALSE(encoded) << c.name;
      EXPECT_EQ(encoded.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(encoded) << c.name << ": " << encoded.error().text();
    // The size is measured on the compact dump, which is what the encoder writes. For the
    // 65536-byte payload with "{}" the record is 11 + 2 + 65536 = 65549 bytes.
    const std::size_t header_size = c.header.dump().size();
    EXPECT_EQ(encoded->size(), kPrefixSize + header_size + c.payload) << c.name;
    EXPECT_EQ(encoded_header_bytes(*encoded), header_size) << c.name;
  }
}

// A row that breaks two rules pins the order of the checks: magic, version, type, flags, limits,
// header JSON, and then the rest of the body. For "nope" with 100 payload bytes announced and none
// sent, waiting for the payload first would give "unexpected EOF" instead of the JSON error.
TEST(RecordCodec, ReadRecordRejectsEachMalformedRecord) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      {"datagram magic on the stream", build({.magic = "ZU"}), "invalid ZORV magic"},
      {"magic is checked before version", build({.magic = "ZX", .version = 2}), "invalid ZORV magic"},
      {"version 2", build({.version = 2}), "unsupported ZORV version"},
      {"version is checked before type", build({.version = 0, .type = 12}), "unsupported ZORV version"},
      {"type 0", build({.type = 0}), "unknown ZORV record type 0"},
      {"type 12", build({.type = 12}), "unknown ZORV record type 12"},
      {"type 29", build({.type = 29}), "unknown ZORV record type 29"},
      {"type 42", build({.type = 42}), "unknown ZORV record type 42"},
      {"type 255", build({.type = 255}), "unknown ZORV record type 255"},
      {"type is checked before flags", build({.type = 19, .flags = 2}), "unknown ZORV record type 19"},
      {"flags 2", build({.flags = 2}), "unknown ZORV flags"},
      {"flags 255", build({.flags = 255}), "unknown ZORV flags"},
      {"flags are checked before limits", build({.flags = 2, .header = "", .header_length = 1025}),
       "unknown ZORV flags"},
      // Only the prefix is sent: nothing beyond it may be read once a limit is exceeded.
      {"header length 1025", build({.header = "", .header_length = 1025}), "ZORV record exceeds configured limit"},
      {"payload length 65537", build({.header = "", .payload_length = 65537}),
       "ZORV record exceeds configured limit"},
      {"payload length 0xFFFFFFFF", build({.header = "", .payload_length = 0xFFFFFFFFu}),
       "ZORV record exceeds configured limit"},
      {"header length 0", build({.header = ""}), json_reader_error("")},
      {"header that is not JSON", build({.header = "{\"a\":"}), json_reader_error("{\"a\":")},
      {"header is parsed before the payload is read", build({.header = "nope", .payload_length = 100}),
       json_reader_error("nope")},
      {"end inside the prefix", Bytes{0x5a, 0x53, 1, 8, 0}, "unexpected EOF"},
      {"end inside the header", build({.header = "{}", .header_length = 5}), "unexpected EOF"},
      {"end inside the payload", build({.payload = 3, .payload_length = 4}), "unexpected EOF"},
      {"end inside the tag", build({.flags = 1, .payload = 2, .trailing = 15}), "unexpected EOF"},
      {"protected record without protection", build({.flags = 1, .payload = 2, .trailing = 16}),
       "encrypted ZORV record before key"},
  };
  for (const auto& c : cases) {
    for (Way way : kWays) {
      for (std::size_t chunk : kChunkSizes) {
        // Each combination gets its own stream and reader through read_all(), so no bytes carry
        // over. The error must not depend on how the bytes were split or on which entry point was
        // tried first.
        EXPECT_EQ(error_of(read_all(c.bytes, chunk, 1, 16 * 1024, way)[0]), c.error)
            << c.name << ", chunks of " << chunk << ", way " << static_cast<int>(way);
      }
    }
  }
}

TEST(RecordCodec, ReadRecordAcceptsEveryValidTypeAndBothLimitsBackToBack) {
  const std::uint8_t valid[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23, 24, 25, 26, 27, 28, 40, 41};
  std::vector<Raw> sent;
  // Using the type code as payload length gives each of these records a different size, so a wrong
  // boundary would disturb the records after it. Type 28 makes 11 + 8 + 28 = 47 bytes.
  for (std::uint8_t t : valid) sent.push_back({.type = t, .header = "{\"t\":" + std::to_string(t) + "}", .payload = t});
  sent.push_back({.type = 40, .header = header_of_size(1024), .payload = 65536});
  sent.push_back({.type = 26, .header = "[]"});  // any JSON value is accepted by the codec
  Bytes data;
  for (const auto& r : sent) data = concat({data, build(r)});

  // A tiny initial buffer makes the reader compact and grow it while records straddle reads.
  for (std::size_t chunk : kChunkSizes) {
    for (Way way : kWays) {
      // One read more than was sent, so that the end of the stream is tested as well. The capacity
      // of 16 holds the 11-byte prefix but not a whole record of type 1 (19 bytes), let alone the
      // largest one, which is 11 + 1024 + 65536 = 66571 bytes.
      auto got = read_all(data, chunk, sent.size() + 1, 16, way);
      for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string name = "record " + std::to_string(i) + ", chunks of " + std::to_string(chunk) + ", way " +
                                 std::to_string(static_cast<int>(way));
        ASSERT_TRUE(got[i]) << name << ": " << got[i].error().text();
        EXPECT_EQ(static_cast<int>(got[i]->record_type), sent[i].type) << name;
        EXPECT_EQ(got[i]->header, json::parse(sent[i].header)) << name;
        EXPECT_EQ(got[i]->payload, Bytes(sent[i].payload, 'p')) << name;
        EXPECT_EQ(got[i]->header_bytes, sent[i].header.size()) << name;
        EXPECT_EQ(got[i]->wire_bytes, build(sent[i]).size()) << name;
      }
      // The extra read has to end in EOF; a further record or another error would mean that bytes
      // were miscounted earlier.
      EXPECT_EQ(error_of(got.back()), "unexpected EOF") << "after the last record, chunks of " << chunk;
    }
  }
}

// The first record is 11 + 9 + 5 + 16 = 41 bytes, and all of them must be consumed although it is
// refused. If the tag stayed in the buffer, the second read would start on its 't' bytes and fail
// on the magic instead of finding the PONG.
TEST(RecordCodec, ProtectedRecordBeforeKeyIsConsumedWholeAndTheNextOneIsRead) {
  const Bytes data = concat({build({.type = 26, .flags = 1, .header = "{\"seq\":1}", .payload = 5, .trailing = 16}),
                             build({.type = 9, .header = "{\"n\":2}"})});
  for (std::size_t chunk : kChunkSizes) {
    for (Way way : kWays) {
      auto got = read_all(data, chunk, 2, 16 * 1024, way);
      EXPECT_EQ(error_of(got[0]), "encrypted ZORV record before key") << "chunks of " << chunk;
      ASSERT_TRUE(got[1]) << "chunks of " << chunk << ": " << got[1].error().text();
      EXPECT_EQ(got[1]->record_type, RecordType::pong);
      EXPECT_EQ(got[1]->header, json({{"n", 2}}));
    }
  }
}

// The three records are 118, 18 and 16 bytes, and the chunk size equals their sum of 152, so a
// single read can deliver them all.
TEST(RecordCodec, RecordsArrivingTogetherAreParsedFromMemory) {
  const Bytes data = concat({build({.type = 26, .header = "{\"a\":1}", .payload = 100}),
                             build({.type = 28, .header = "{\"b\":2}"}), build({.type = 9, .payload = 3})});
  asio::io_context context;
  MemoryStream stream(context.get_executor(), data, data.size());
  BufferedReader<MemoryStream> reader(stream);
  for (RecordType expected : {RecordType::message, RecordType::gap, RecordType::pong}) {
    auto r = test::run(context, read_record(reader, kStreamMagic, nullptr, kDefaultLimits));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->record_type, expected);
  }
  // Counts the reads made on the stream: a second one would mean that the reader went back to it
  // while complete records were still in its buffer.
  EXPECT_EQ(stream.reads(), 1u);
}

// Unlike the stream reader, the datagram decoder has all its input at once, so the announced sizes
// must add up to the datagram's length exactly; a byte more or less is refused. A wrong magic and
// a wrong version share one error text here.
TEST(RecordCodec, DecodeDatagramRejectsEachMalformedDatagram) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const Raw ping{.magic = "ZU"};
  // Each call changes a fresh copy of the valid 13-byte ping, so rows cannot affect each other and
  // only the changed part can cause the error.
  auto with = [&](auto change) {
    Raw r = ping;
    change(r);
    return build(r);
  };
  // Sets the flag and the tag bytes together. With 15 the datagram has 28 of the 29 bytes it needs
  // and is incomplete; with 16 the layout is right, and the refusal is then about the key.
  auto with_tag = [&](std::size_t tag_bytes) { return with([&](Raw& r) { r.flags = 1; r.trailing = tag_bytes; }); };
  Bytes short_one = build(ping);
  // One byte short of the 11-byte prefix, so the length fields cannot be read in full.
  short_one.resize(10);
  const Case cases[] = {
      {"empty", Bytes{}, "invalid ZORV datagram"},
      {"shorter than the prefix", short_one, "invalid ZORV datagram"},
      {"stream magic", with([](Raw& r) { r.magic = "ZS"; }), "invalid ZORV datagram"},
      {"version 0", with([](Raw& r) { r.version = 0; }), "invalid ZORV datagram"},
      {"type 12", with([](Raw& r) { r.type = 12; }), "unknown ZORV record type 12"},
      {"type 42", with([](Raw& r) { r.type = 42; }), "unknown ZORV record type 42"},
      {"flags 2", with([](Raw& r) { r.flags = 2; }), "unknown ZORV datagram flags"},
      {"header length 1025", with([](Raw& r) { r.header = header_of_size(1025); }),
       "ZORV datagram exceeds configured limit"},
      {"payload length 65537", with([](Raw& r) { r.payload = 65537; }), "ZORV datagram exceeds configured limit"},
      {"one byte longer", with([](Raw& r) { r.trailing = 1; }), "incomplete ZORV datagram"},
      {"one byte shorter", with([](Raw& r) { r.header_length = 3; }), "incomplete ZORV datagram"},
      {"protected without its whole tag", with_tag(15),
       "incomplete ZORV datagram"},
      {"header length 0", with([](Raw& r) { r.header = ""; }), json_reader_error("")},
      {"header that is not JSON", with([](Raw& r) { r.header = "{]"; }), json_reader_error("{]")},
      {"protected without protection", with_tag(16),
       "encrypted ZORV datagram before key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(decode_datagram(c.bytes, kDatagramMagic, nullptr, kDefaultLimits)), c.error) << c.name;
  }
}

// The counterpart of the 1025 and 65537 rows above: a datagram at both limits is accepted whole,
// 66571 bytes in all.
TEST(RecordCodec, DecodeDatagramAcceptsBothLimits) {
  const Bytes d = build({.magic = "ZU", .type = 40, .header = header_of_size(1024), .payload = 65536});
  auto r = decode_datagram(d, kDatagramMagic, nullptr, kDefaultLimits);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->record_type, RecordType::udp_bind);
  EXPECT_EQ(r->header_bytes, 1024u);
  EXPECT_EQ(r->payload.size(), 65536u);
  EXPECT_EQ(r->wire_bytes, d.size());
}

TEST(RecordType, ExactlyTheTwentyTwoCodesAreValidWithTheirNames) {
  struct Name {
    int code;
    const char* wire;
    const char* display;
  };
  const Name names[] = {{1, "HELLO", "Hello"},
                        {2, "HELLO_ACK", "HelloAck"},
                        {3, "AUTH", "Auth"},
                        {4, "AUTH_OK", "AuthOk"},
                        {5, "AUTH_ERROR", "AuthError"},
                        {6, "KEY_REQUEST", "KeyRequest"},
                        {7, "KEY", "Key"},
                        {8, "PING", "Ping"},
                        {9, "PONG", "Pong"},
                        {10, "ERROR", "Error"},
                        {11, "CLOSE", "Close"},
                        {20, "SUBSCRIBE", "Subscribe"},
                        {21, "SUB_ACK", "SubAck"},
                        {22, "UNSUBSCRIBE", "Unsubscribe"},
                        {23, "UNSUB_ACK", "UnsubAck"},
                        {24, "PUBLISH", "Publish"},
                        {25, "PUB_ACK", "PubAck"},
                        {26, "MESSAGE", "Message"},
                        {27, "MSG_ACK", "MsgAck"},
                        {28, "GAP", "Gap"},
                        {40, "UDP_BIND", "UdpBind"},
                        {41, "UDP_BIND_ACK", "UdpBindAck"}};
  // Collects the accepted codes while the names are checked, so the loop below needs no second
  // list. A new record type must be added to the table, or that loop fails on its code.
  std::set<int> valid;
  for (const auto& n : names) {
    valid.insert(n.code);
    auto type = record_type_from_code(static_cast<std::uint8_t>(n.code));
    ASSERT_TRUE(type) << n.code;
    EXPECT_EQ(record_type_name(*type), n.wire) << n.code;
    EXPECT_EQ(record_type_display_name(*type), n.display) << n.code;
  }
  // Tries every value a type byte can hold, including the gaps 12 to 19 and 29 to 39. The counter
  // is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(record_type_from_code(static_cast<std::uint8_t>(code)).has_value(), valid.count(code) == 1) << code;
  }
}

}  // namespace
}  // namespace zorv
