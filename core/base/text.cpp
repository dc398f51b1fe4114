#include "core/base/text.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "core/base/bytes.hpp"

namespace zorv {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view text) { return trim_ascii(text).empty(); }

namespace {

// The code point at `text[i]` and its length in bytes; an invalid sequence is one byte long
// and reported as no code point.
struct Decoded {
  std::uint32_t cp = 0;
  std::size_t length = 1;
  bool valid = false;
};

Decoded decode_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {c, 1, true};
  std::size_t len = 0;
  std::uint32_t cp = 0;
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
    return {};
  }
  if (text.size() - i < len) return {};
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return {};
  return {cp, len, true};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_control(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

std::string sanitize(std::string_view text, std::size_t limit) {
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026
  // Where the text would be cut: after limit-1 characters, when it has more than `limit`.
  std::size_t characters = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); i += decode_at(text, i).length) {
    if (characters == limit - 1) cut = i;
    if (++characters > limit) break;
  }
  const bool truncated = characters > limit;
  std::string out;
  out.reserve((truncated ? cut : text.size()) + kEllipsis.size());
  for (std::size_t i = 0; i < (truncated ? cut : text.size());) {
    const Decoded d = decode_at(text, i);
    if (!d.valid) {
      out += kReplacement;
    } else if (is_control(d.cp)) {
      out += ' ';
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  if (truncated) out += kEllipsis;
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
    } else {
      out += kReplacement;
    }
    i += d.length;
  }
  return out;
}

std::string peer_text(std::string_view text, std::size_t limit) { return sanitize(text, limit < 1 ? 1 : limit); }

std::string one_line(std::string_view text) { return sanitize(text, text.size() + 1); }

void wipe_string(std::string& text) {
  // Growing to the capacity never reallocates, so the whole buffer is reachable and gets wiped.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

namespace {
// Length of the Unicode white-space character starting at `p` (0 when it is not one).
// Covers the White_Space property: ASCII 9-13 and 32, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t space_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 9 && c0 <= 13)) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c0 == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}
}  // namespace

std::string_view trim_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto n = space_length(s, start);
    if (n == 0) break;
    start += n;
  }
  // Trailing: scan forward remembering where the last non-space character ended.
  std::size_t end = start;
  std::size_t i = start;
  while (i < s.size()) {
    auto n = space_length(s, i);
    if (n == 0) {
      ++i;
      // Skip UTF-8 continuation bytes of this character.
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return s.substr(start, end - start);
}

bool has_non_space(std::string_view text) { return !trim_space(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void assign_text(std::optional<std::string>& to, std::optional<std::string_view> from) {
  if (!from) {
    to.reset();
  } else if (!to) {
    to.emplace(*from);
  } else if (to->size() == from->size()) {
    // The same length (the session's addresses, a topic again): copied over in place, which is
    // much cheaper than the general assignment.
    copy_bytes(to->data(), from->data(), from->size());
  } else {
    to->assign(*from);
  }
}

}  // namespace zorv
