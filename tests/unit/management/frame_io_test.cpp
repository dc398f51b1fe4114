// Reading lines and frames from a real loopback connection.
#include <gtest/gtest.h>

#include "core/base/buffered_reader.hpp"
#include "core/management/frame_io.hpp"
#include "support.hpp"

namespace zorv {
namespace {

using test::Bytes;

ManagementMaterial some_material() {
  ManagementMaterial m;
  for (std::size_t i = 0; i < m.size(); ++i) m.data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return m;
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// What the client's reader makes of `wire`, sent by the peer which then closes.
Result<json> read_frame_from(const Bytes& wire) {
  asio::io_context io;
  auto pair = test::connected_pair(io);
  asio::co_spawn(io, test::send_and_close(pair.far, wire), asio::detached);
  auto crypto = ManagementCrypto::for_client(some_material()).value();
  BufferedReader reader(pair.near);
  return test::run_until_done(io, management_read_frame(reader, crypto));
}

TEST(ManagementReadFrame, ReadsAFrameOfExactlyTheLimit) {
  // A payload of 1 MiB: a JSON string of 1,048,574 characters between its quotes.
  const std::string payload = "\"" + std::string(1'048'574, 'a') + "\"";
  auto broker = ManagementCrypto::for_broker(some_material()).value();
  auto body = broker.seal(test::to_bytes(payload)).value();
  ASSERT_EQ(body.size(), 1'048'600u);
  Bytes wire = be32(1'048'600);
  wire.insert(wire.end(), body.begin(), body.end());

  auto value = read_frame_from(wire);
  ASSERT_TRUE(value) << value.error().text();
  ASSERT_TRUE(value->is_string());
  EXPECT_EQ(value->get_ref<const std::string&>().size(), 1'048'574u);
}

TEST(ManagementReadFrame, RefusesALengthAboveTheLimitBeforeReadingTheBody) {
  // Only the prefix is sent: a reader that went on to the body would report end of stream.
  auto value = read_frame_from(be32(1'048'601));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().text(), "management frame exceeds the client limit");
}

TEST(ManagementReadFrame, EndOfStreamInsideAFrameIsAnEndOfFileError) {
  Bytes inside_body = be32(40);
  inside_body.resize(4 + 39);
  for (const Bytes& wire : {Bytes{}, Bytes{0x00, 0x00}, inside_body}) {
    auto value = read_frame_from(wire);
    ASSERT_FALSE(value) << wire.size();
    EXPECT_EQ(value.error().text(), "unexpected EOF") << wire.size();
  }
}

TEST(ManagementReadFrame, WrittenFrameArrivesThroughTheBrokerRoles) {
  asio::io_context io;
  auto pair = test::connected_pair(io);
  auto client = ManagementCrypto::for_client(some_material()).value();
  auto broker = ManagementCrypto::for_broker(some_material()).value();
  const json value = {{"operation", "listPrincipals"}};
  auto written = test::run_until_done(io, management_write_frame(pair.near, client, value));
  ASSERT_TRUE(written) << written.error().text();
  BufferedReader reader(pair.far);
  auto read = test::run_until_done(io, management_read_frame(reader, broker));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, value);
}

TEST(BufferedReader, LineLimitCountsTheLineFeed) {
  struct Case {
    std::string wire;
    std::vector<std::string> lines;  // then "too long" if `refused`
    bool refused;
  } cases[] = {
      {"0123456789abcde\n", {"0123456789abcde\n"}, false},  // 16 bytes with LF: fits
      {"0123456789abcdef\n", {}, true},                     // 17 bytes
      {"0123456789abcdef", {}, true},                       // 16 bytes and no LF yet
      {"0123456789abcde", {"0123456789abcde"}, false},      // end of stream ends the line
      {"a\nb\r\n", {"a\n", "b\r\n", ""}, false},
      {"", {""}, false},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto pair = test::connected_pair(io);
    asio::co_spawn(io, test::send_and_close(pair.far, test::to_bytes(c.wire)), asio::detached);
    BufferedReader reader(pair.near);
    for (const auto& expected : c.lines) {
      auto line = test::run_until_done(io, reader.read_line(16, "too long"));
      ASSERT_TRUE(line) << c.wire;
      EXPECT_EQ(*line, expected) << c.wire;
    }
    if (c.refused) {
      auto line = test::run_until_done(io, reader.read_line(16, "too long"));
      ASSERT_FALSE(line) << c.wire;
      EXPECT_EQ(line.error().text(), "too long");
    }
  }
}

TEST(BufferedReader, BytesBehindALineStayForTheNextRead) {
  asio::io_context io;
  auto pair = test::connected_pair(io);
  Bytes wire = test::to_bytes("hello\n");
  for (int i = 0; i < 20000; ++i) wire.push_back(static_cast<std::uint8_t>(i));
  asio::co_spawn(io, test::send_and_close(pair.far, wire), asio::detached);
  BufferedReader reader(pair.near);
  auto line = test::run_until_done(io, reader.read_line(64, "too long"));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "hello\n");
  Bytes rest(20000);
  auto got = test::run_until_done(io, reader.read_exact(rest));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(rest, Bytes(wire.begin() + 6, wire.end()));
}

}  // namespace
}  // namespace zorv
