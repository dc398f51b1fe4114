// The MSG_ACK writer gives the bytes the general encoder gives for the same header, plain and
// protected, for texts it writes itself and for those it leaves to the library, and refuses
// what the encoder refuses with the same error.
#include <gtest/gtest.h>

#include <string>

#include "core/protocol/record.hpp"

namespace zorv {
namespace {

SessionCrypto state() {
  std::array<std::uint8_t, 32> key{};
  key[0] = 7;
  auto s = SessionCrypto::create(key, NoncePrefix{1, 2, 3, 4}, NoncePrefix{5, 6, 7, 8}, false);
  if (!s) throw std::runtime_error(s.error().text());
  return std::move(*s);
}

TEST(MsgAck, WritesWhatTheEncoderWrites) {
  const MessageAck cases[] = {
      {"sub-1", "demo/a", 1},
      {"", "", 18446744073709551615u},
      {"s", "quote\"back\\slash", 2},        // escapes: the library writes them
      {"s", "caf\xc3\xa9/\xe2\x82\xac", 3},  // non-ASCII text
      {"s", "tab\there", 4},
      {std::string(200, 'i'), std::string(600, 't'), 5},
  };
  for (const bool protect : {false, true}) {
    auto mine = state();
    auto theirs = state();
    for (const auto& ack : cases) {
      SCOPED_TRACE(ack.topic + (protect ? " protected" : " plain"));
      Bytes out{0xEE};  // appended behind what is there
      ASSERT_TRUE(append_msg_ack(kStreamMagic, ack, protect ? &mine : nullptr, kDefaultLimits, out));
      auto expected =
          encode_record(kStreamMagic, RecordType::msg_ack, ack_header(ack), {}, protect ? &theirs : nullptr, kDefaultLimits);
      ASSERT_TRUE(expected);
      Bytes want = *expected;
      want.insert(want.begin(), 0xEE);
      EXPECT_EQ(out, want);
      EXPECT_EQ(mine.next_send_sequence(), theirs.next_send_sequence());
    }
  }
}

TEST(MsgAck, RefusesAHeaderOverTheLimitLikeTheEncoder) {
  for (const std::string& topic : {std::string(1100, 't'), std::string(1100, '\n')}) {
    const MessageAck ack{"s", topic, 1};
    Bytes out{1, 2};
    auto refused = append_msg_ack(kStreamMagic, ack, nullptr, kDefaultLimits, out);
    ASSERT_FALSE(refused);
    auto expected = encode_record(kStreamMagic, RecordType::msg_ack, ack_header(ack), {}, nullptr, kDefaultLimits);
    ASSERT_FALSE(expected);
    EXPECT_EQ(refused.error().text(), expected.error().text());
    EXPECT_EQ(out, (Bytes{1, 2}));
  }
}

}  // namespace
}  // namespace zorv
