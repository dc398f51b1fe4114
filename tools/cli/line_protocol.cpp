#include "tools/cli/line_protocol.hpp"

namespace zorv {

bool LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  int c;
  while ((c = std::fgetc(in_)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() <= kMaxCallBytes) line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace zorv
