/*
 * Reads lines byte by byte, so that a line's kept length can be bounded while its end is still
 * found; LineReader adds the call limit and drops a trailing CR.
 */
#include "tools/cli/line_protocol.hpp"

namespace zorv {

bool read_line(std::FILE* in, std::string& line, std::size_t keep) {
  line.clear();
  bool any = false;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < keep) line.push_back(static_cast<char>(c));
  }
  // An empty line still returns true, because its LF was read.
  return any;
}

bool LineReader::next(std::string& line) {
  if (!read_line(in_, line, kMaxCallBytes + 1)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace zorv
