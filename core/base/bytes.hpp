#pragma once
// Byte buffers, and big-endian integers in them: the byte order of every length, counter and
// nonce on the wire. Callers check the buffer's size; these only read and write.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace zorv {

using Bytes = std::vector<std::uint8_t>;

template <class T>
constexpr void put_be(std::uint8_t* out, T value) {
  for (std::size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value);
    value = static_cast<T>(value >> 8);
  }
}

template <class T>
constexpr T get_be(const std::uint8_t* in) {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    // One load and a byte swap: the loop below is not always unrolled, and a record's prefix
    // is read for every record.
    if constexpr (sizeof(T) == 2) {
      std::uint16_t v;
      std::memcpy(&v, in, 2);
      return static_cast<T>(__builtin_bswap16(v));
    } else if constexpr (sizeof(T) == 4) {
      std::uint32_t v;
      std::memcpy(&v, in, 4);
      return static_cast<T>(__builtin_bswap32(v));
    } else if constexpr (sizeof(T) == 8) {
      std::uint64_t v;
      std::memcpy(&v, in, 8);
      return static_cast<T>(__builtin_bswap64(v));
    }
  }
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
  return value;
}

// Copies `n` bytes between buffers that do not overlap, like memcpy, without a call for the
// short texts of a record (addresses, topics, identifiers): up to 16 bytes are two fixed-size
// moves that may overlap each other.
inline void copy_bytes(void* to, const void* from, std::size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (n >= 8 && n <= 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    std::memcpy(d, s, n);
  }
}

}  // namespace zorv
