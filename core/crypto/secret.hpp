/*
 * Holds N bytes by value and wipes them in the destructor; a copy owns its own bytes, so each copy
 * is wiped separately at the end of its own life.
 */
#pragma once
// Fixed-size key material that is wiped when it goes away.
#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zorv {

template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  explicit Secret(std::span<const std::uint8_t, N> from) { std::copy(from.begin(), from.end(), bytes_.begin()); }
  Secret(const Secret& o) : bytes_(o.bytes_) {}
  Secret& operator=(const Secret& o) {
    bytes_ = o.bytes_;
    return *this;
  }
  // A plain fill here could be optimized away as a write to dying memory; OPENSSL_cleanse is not.
  ~Secret() { OPENSSL_cleanse(bytes_.data(), N); }

  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

}  // namespace zorv
