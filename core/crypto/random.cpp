#include "core/crypto/random.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/crypto/base64url.hpp"

namespace zorv {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("zorv: the random generator failed\n", stderr);
    std::abort();
  }
}

namespace {

// Identifiers are asked for on every request; one generator call per identifier cost about as
// much as the rest of building the request. Each thread therefore draws a block at a time and
// hands it out once, wiping what it has handed out. A forked child starts with an empty
// block, so that parent and child never hand out the same bytes.
struct IdPool {
  std::array<std::uint8_t, 512> bytes{};
  std::size_t used = bytes.size();

  ~IdPool() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  void take(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (used == bytes.size()) {
        random_bytes(bytes);
        used = 0;
      }
      const std::size_t k = std::min(n, bytes.size() - used);
      std::memcpy(out, bytes.data() + used, k);
      OPENSSL_cleanse(bytes.data() + used, k);
      used += k;
      out += k;
      n -= k;
    }
  }

  void drop() {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    used = bytes.size();
  }
};

thread_local IdPool id_pool;

void drop_pool_in_child() { id_pool.drop(); }

}  // namespace

std::string random_id(std::size_t n) {
  static std::once_flag fork_handler;
  std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, drop_pool_in_child); });
  std::array<std::uint8_t, 64> small{};
  std::vector<std::uint8_t> large;
  std::uint8_t* bytes = small.data();
  if (n > small.size()) {
    large.resize(n);
    bytes = large.data();
  }
  id_pool.take(bytes, n);
  std::string id = base64url_encode(std::span<const std::uint8_t>(bytes, n));
  OPENSSL_cleanse(bytes, n);
  return id;
}

}  // namespace zorv
