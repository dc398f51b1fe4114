/*
 * Trims, checks and wipes text in place, without allocating a second buffer.
 */
#include "core/management/text.hpp"

#include <openssl/crypto.h>

#include <cstdint>

namespace zorv {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

// The result points into the caller's storage and is valid only as long as that is.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view text) { return trim_ascii(text).empty(); }

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong forms, so two-byte sequences
    // need no range check later.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // `i < n` holds here, so the subtraction can't wrap.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // For E2 82 AC, `cp` goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // E0 80 80 gives 0 and fails as overlong; ED A0 80 gives 0xD800 and fails as a surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

void wipe_string(std::string& text) {
  // Growing to the capacity never reallocates, so the whole buffer is reachable and gets wiped.
  text.resize(text.capacity());
  // A plain memset could be optimised away, since the contents are never read again.
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace zorv
