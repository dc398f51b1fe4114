// Big-endian numbers read as they were written; short copies into reused memory: copy_bytes
// for every length around its fixed-size steps, and assign_text between present, absent,
// shorter and longer texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/text.hpp"

namespace zorv {
namespace {

TEST(BigEndian, ReadsWhatWasWritten) {
  static constexpr std::uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFF};
  EXPECT_EQ(get_be<std::uint16_t>(bytes + 1), 0x2345u);
  EXPECT_EQ(get_be<std::uint32_t>(bytes + 1), 0x23456789u);  // unaligned
  EXPECT_EQ(get_be<std::uint64_t>(bytes + 1), 0x23456789ABCDEFFFull);
  static_assert(get_be<std::uint16_t>(bytes) == 0x0123);     // the same at compile time
  std::uint8_t out[8] = {};
  for (const std::uint64_t v : {0ull, 1ull, 0x8000000000000001ull, ~0ull}) {
    put_be<std::uint64_t>(out, v);
    EXPECT_EQ(get_be<std::uint64_t>(out), v);
    put_be<std::uint32_t>(out, static_cast<std::uint32_t>(v));
    EXPECT_EQ(get_be<std::uint32_t>(out), static_cast<std::uint32_t>(v));
  }
}

TEST(CopyBytes, CopiesEveryLengthAndNothingBeyond) {
  std::string source(40, ' ');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('A' + i);
  for (std::size_t n = 0; n <= 33; ++n) {
    std::string target(40, '.');
    copy_bytes(target.data() + 1, source.data(), n);
    EXPECT_EQ(target, "." + source.substr(0, n) + std::string(39 - n, '.')) << n << " bytes";
  }
}

TEST(AssignText, MakesTheTargetHoldTheText) {
  const struct {
    std::optional<std::string> before;
    std::optional<std::string_view> text;
  } cases[] = {
      {std::nullopt, "127.0.0.1:6688"},
      {"127.0.0.1:50000", "127.0.0.1:50001"},  // the same length, copied over
      {"a", "a much longer text than the one before it"},
      {"a much longer text than the one after it", "b"},
      {"x", ""},
      {"", "y"},
      {"present", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto target = c.before;
    assign_text(target, c.text);
    ASSERT_EQ(target.has_value(), c.text.has_value()) << c.before.value_or("(none)");
    if (c.text) {
      EXPECT_EQ(*target, *c.text);
    }
  }
}

}  // namespace
}  // namespace zorv
