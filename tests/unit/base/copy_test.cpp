// Short copies into reused memory: copy_bytes for every length around its fixed-size steps, and
// assign_text between present, absent, shorter and longer texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/base/text.hpp"

namespace zorv {
namespace {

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
