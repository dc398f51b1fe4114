/*
 * Creates and checks password verifiers of the form scheme$iterations$salt$hash. Since the count
 * and salt travel inside the text, verify_password can repeat the derivation made by hash_password
 * without outside settings, and a new default count does not invalidate stored verifiers.
 */
#include "tools/devbroker/password_hash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <vector>

#include "core/crypto/base64url.hpp"
#include "core/crypto/random.hpp"

namespace zorv::devbroker {

namespace {
constexpr std::string_view kScheme = "pbkdf2-sha256";
// These limits are applied when a verifier is read, not when it is made: one created with 999
// iterations would be refused by verify_password.
constexpr std::uint32_t kMinIterations = 1'000;
constexpr std::uint32_t kMaxIterations = 10'000'000;

bool derive(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t iterations,
            std::span<std::uint8_t, 32> out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

// Splits "a$b$c$d" into exactly four fields.
bool split4(std::string_view text, std::array<std::string_view, 4>& fields) {
  // Three separators are consumed, then the rest must contain none: "a$b$c" fails in the loop and
  // "a$b$c$d$e" at the end. The fields are views into the caller's text.
  for (std::size_t i = 0; i < 3; ++i) {
    auto d = text.find('$');
    if (d == std::string_view::npos) return false;
    fields[i] = text.substr(0, d);
    text.remove_prefix(d + 1);
  }
  fields[3] = text;
  return text.find('$') == std::string_view::npos;
}
}  // namespace

Result<std::string> hash_password(std::string_view password, std::uint32_t iterations) {
  std::array<std::uint8_t, 16> salt{};
  // A new salt per call gives equal passwords different verifiers.
  random_bytes(salt);
  std::array<std::uint8_t, 32> hash{};
  if (!derive(password, salt, iterations, hash)) return fail("hash password");
  std::string out(kScheme);
  out += "$" + std::to_string(iterations) + "$" + base64url_encode(salt) + "$" + base64url_encode(hash);
  OPENSSL_cleanse(hash.data(), hash.size());
  return out;
}

bool verify_password(std::string_view password, std::string_view verifier) {
  std::array<std::string_view, 4> f;
  if (!split4(verifier, f) || f[0] != kScheme) return false;
  std::uint32_t iterations = 0;
  auto [end, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), iterations);
  if (ec != std::errc() || end != f[1].data() + f[1].size()) return false;
  // The bounds cap the work a stored count can demand and keep it within the int that derive casts
  // to.
  if (iterations < kMinIterations || iterations > kMaxIterations) return false;
  auto salt = base64url_decode(f[2]);
  auto expected = base64url_decode(f[3]);
  // The comparison below reads 32 bytes from expected, so a shorter hash must stop here.
  if (!salt || !expected || salt->empty() || expected->size() != 32) return false;
  std::array<std::uint8_t, 32> actual{};
  if (!derive(password, *salt, iterations, actual)) return false;
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  const bool same = CRYPTO_memcmp(actual.data(), expected->data(), actual.size()) == 0;
  OPENSSL_cleanse(actual.data(), actual.size());
  return same;
}

// Spends the work of one derivation at the default count and discards the result, so a caller
// without a verifier to check can take about as long as one that has it.
void burn_password_check(std::string_view password) {
  static const std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> sink{};
  (void)derive(password, salt, kPasswordIterations, sink);
  OPENSSL_cleanse(sink.data(), sink.size());
}

}  // namespace zorv::devbroker
