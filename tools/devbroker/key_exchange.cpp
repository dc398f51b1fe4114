/*
 * Makes, reads and stores the Broker's static X25519 keys, and derives the session key for clients
 * that use the AES-only agreement. Every StaticKey is built by from_secret, which computes the
 * public text from the secret, so the two halves match. Keys and salts arrive as base64url text
 * and are checked for their length of 32 bytes before use.
 */
#include "tools/devbroker/key_exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/random.hpp"
#include "core/base/text.hpp"
#include "tools/devbroker/log.hpp"

namespace zorv::devbroker {

namespace {
Result<StaticKey> from_secret(const Secret<32>& secret) {
  auto pub = crypto::x25519_public_key(secret.span());
  if (!pub) return fail(Error("invalid X25519 private key", std::move(pub).error()));
  return StaticKey{secret, base64url_encode(*pub)};
}

std::string system_text() { return std::strerror(errno); }
}  // namespace

StaticKey generate_static_key() {
  // A secret that from_secret refuses is thrown away and a new one drawn, so the function returns
  // only with a usable pair.
  for (;;) {
    Secret<32> secret;
    random_bytes(secret.span());
    if (auto key = from_secret(secret)) return std::move(*key);
  }
}

Result<StaticKey> static_key_from_text(std::string_view text) {
  auto bytes = base64url_decode(trim_ascii(text));
  // The length must be checked first, because the fixed-size span below requires exactly 32 bytes.
  // Trimming beforehand lets the newline at the end of a key file pass.
  if (!bytes || bytes->size() != 32) return fail("invalid X25519 private key");
  Secret<32> secret(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return from_secret(secret);
}

Result<StaticKey> load_or_create_key_file(const std::string& path, bool& created) {
  created = false;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    // This only warns; the key is still loaded and used.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      log_line("warning: the AES-only key file " + path + " can be read by other users (chmod 600 it)");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(Error("read AES-only key file", Error(system_text())));
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    auto key = static_key_from_text(s);
    wipe_string(s);
    return key;
  }
  // Only a missing file leads to a new key. For other errors, such as a folder without access,
  // creating one would hide that a key may already exist.
  if (errno != ENOENT) return fail(Error("read AES-only key file", Error(system_text())));

  StaticKey key = generate_static_key();
  std::string text = base64url_encode(key.secret.span()) + "\n";
  // O_EXCL makes the open fail if the file has appeared since the stat above, so another process's
  // key is not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    wipe_string(text);
    return fail(Error("write AES-only key file", Error(system_text())));
  }
  // The text is 44 bytes, 43 characters and a newline; a shorter write counts as failure.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  wipe_string(text);
  if (!ok) return fail(Error("write AES-only key file", Error(system_text())));
  created = true;
  return key;
}

Result<Secret<32>> aes_only_session_key(const StaticKey& broker, std::string_view client_public_key,
                                        std::string_view client_salt) {
  auto peer = base64url_decode(client_public_key);
  auto salt = base64url_decode(client_salt);
  if (!peer || !salt || peer->size() != 32 || salt->size() != 32) return fail("invalid AES-only key-agreement data");
  // The namespace is spelled out because the function of the same name here would otherwise hide
  // the one meant.
  auto key = zorv::aes_only_session_key(broker.secret.span(), std::span<const std::uint8_t, 32>(peer->data(), 32), *salt);
  if (!key) return fail(Error("derive AES-only session key", std::move(key).error()));
  return key;
}

// base64url turns 3 bytes into 4 characters, so 24 bytes give 32.
std::string new_association_token() { return random_id(24); }

}  // namespace zorv::devbroker
