// The one way zorv-cli reads a line of its input (a call, a password, an answer to a question):
// up to LF, at most the bytes asked for with the rest of the line dropped, and false only when
// the input had ended before the line began.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli/line_protocol.hpp"

namespace zorv {
namespace {

// The lines read from `input`, `keep` bytes each at most, until read_line reports the end.
std::vector<std::string> lines_of(std::string input, std::size_t keep) {
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  if (input.empty()) in = std::fopen("/dev/null", "r");  // fmemopen refuses an empty buffer
  std::vector<std::string> out;
  std::string line;
  while (read_line(in, line, keep)) out.push_back(line);
  std::fclose(in);
  return out;
}

TEST(ReadLine, ReadsUpToLfKeepsItsLimitAndEndsOnlyAtTheEnd) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string input;
    std::size_t keep;
    Lines lines;
  };
  const Case cases[] = {
      {"empty input", "", 16, {}},
      {"one line", "secret\n", 16, {"secret"}},
      {"no final LF", "secret", 16, {"secret"}},
      {"CR kept for the caller", "y\r\n", 16, {"y\r"}},
      {"empty lines", "\n\nx\n", 16, {"", "", "x"}},
      {"long line cut, its rest dropped", "abcdefgh\nnext\n", 3, {"abc", "nex"}},
      {"exactly the limit", "abc\n", 3, {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.input, c.keep), c.lines) << c.name;
}

TEST(ReadLine, TheCallReaderKeepsOneByteOverTheLimitAndDropsCr) {
  std::string input(kMaxCallBytes + 10, 'x');
  input += "\r\n{\"cmd\":\"x\"}\r\n";
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  LineReader reader(in);
  std::string line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.size(), kMaxCallBytes + 1);
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "{\"cmd\":\"x\"}");
  EXPECT_FALSE(reader.next(line));
  std::fclose(in);
}

}  // namespace
}  // namespace zorv
