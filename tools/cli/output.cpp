#include "tools/cli/output.hpp"

#include "core/base/text.hpp"

namespace zorv::cli {

std::string json_text(const ordered_json& value) {
  const std::string dumped = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  // The dump is valid UTF-8 and escapes every C0 control and quote, so DEL, the C1 bytes
  // C2 80..C2 9F and the separators E2 80 A8/A9 can only be characters inside a string.
  static constexpr char digits[] = "0123456789abcdef";
  const auto escape = [&](std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(code >> shift) & 15]);
  };
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const auto c = static_cast<unsigned char>(dumped[i]);
    const auto at = [&](std::size_t k) { return i + k < dumped.size() ? static_cast<unsigned char>(dumped[i + k]) : 0; };
    if (c == 0x7F) {
      escape(out, 0x7F);
    } else if (c == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) {
      escape(out, at(1));
      i += 1;
    } else if (c == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) {
      escape(out, 0x2000u | (at(2) - 0x80u));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool has_control(std::string_view text) {
  // Byte by byte, without copies: the text may be a secret.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return true;
    if (c == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) return true;
  }
  return false;
}

void append_line_text(std::string& out, std::span<const std::uint8_t> bytes) {
  out += one_line(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zorv::cli
