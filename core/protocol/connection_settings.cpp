#include "core/protocol/connection_settings.hpp"

#include "core/base/json_args.hpp"

namespace zorv {

Result<ConnectionSettings> ConnectionSettings::from_json(const nlohmann::json& v) {
  ConnectionSettings s;
  auto host = arg_string(v, "host");
  if (!host) return fail(host.error());
  auto port = arg_u16(v, "port");
  if (!port) return fail(port.error());
  auto tls = arg_bool(v, "tls");
  if (!tls) return fail(tls.error());
  if (v.contains("aesOnlyBrokerPublicKey")) {
    auto key = arg_string(v, "aesOnlyBrokerPublicKey");
    if (!key) return fail(key.error());
    s.aes_only_broker_public_key = std::move(*key);
  }
  auto client_id = arg_string(v, "clientId");
  if (!client_id) return fail(client_id.error());
  auto username = arg_string(v, "username");
  if (!username) return fail(username.error());
  auto password = arg_string(v, "password");
  if (!password) return fail(password.error());
  s.host = std::move(*host);
  s.port = *port;
  s.tls = *tls;
  s.client_id = std::move(*client_id);
  s.username = std::move(*username);
  s.password = std::move(*password);
  return s;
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

}  // namespace zorv
