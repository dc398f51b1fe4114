/*
 * Writes prefixed lines to stderr, one at a time under a mutex so that threads do not mix their
 * text. log_safe makes foreign text printable and bounded; log_line does not call it, so callers
 * with such text must.
 */
#include "tools/devbroker/log.hpp"

#include <cstdio>
#include <mutex>

#include "core/base/text.hpp"

namespace zorv::devbroker {

namespace {
std::mutex log_mutex;
}

void log_line(std::string_view text) {
  std::lock_guard lk(log_mutex);
  // The 16 is the length of the prefix and has to change with it.
  std::fwrite("zorv-devbroker: ", 1, 16, stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string log_safe(std::string_view text) {
  constexpr std::size_t kMax = 200;
  // The JSON reader quotes what it read last; from a peer that may be a credential.
  if (auto excerpt = text.find("; last read:"); excerpt != std::string_view::npos) text = text.substr(0, excerpt);
  // Checked on the whole text before the cut at kMax. One invalid sequence makes every byte from
  // 0x80 up appear as an escape; a control byte such as 0x1b always becomes \x1b.
  const bool utf8 = is_valid_utf8(text);
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (text.size() > kMax) out += "...";
  return out;
}

// Only `failure` goes through log_safe; `what` is written as passed.
void log_task_failure(const std::string& what, const std::string& failure) {
  log_line(what + " failed: " + log_safe(failure));
}

}  // namespace zorv::devbroker
