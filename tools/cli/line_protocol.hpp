#pragma once
// Reading zorv-cli's input lines, kept apart from the rest of the tool so that it can be tested.
// In the line protocol each line is one call (core/commands/call.hpp), answered with answer_line();
// the subcommands read a password or an answer with read_line.
#include <cstdio>
#include <string>

#include "core/commands/call.hpp"

namespace zorv {

// Reads one line from `in`, up to its LF (not kept) or the end of input, keeping at most `keep`
// bytes of it: the rest of a longer line is read and dropped. False when the input had ended
// before the line began.
bool read_line(std::FILE* in, std::string& line, std::size_t keep);

// Reads lines of at most kMaxCallBytes. Of a longer line only the first kMaxCallBytes + 1 bytes
// are kept (so that decoding refuses it with the size error) and the rest is skipped to its end,
// so a line without end cannot grow memory.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}
  // False at the end of input.
  bool next(std::string& line);

 private:
  std::FILE* in_;
};

}  // namespace zorv
