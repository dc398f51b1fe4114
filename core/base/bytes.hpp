#pragma once
// Byte buffers, and big-endian integers in them: the byte order of every length, counter and
// nonce on the wire. Callers check the buffer's size; these only read and write.
#include <cstddef>
#include <cstdint>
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
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[i]);
  return value;
}

}  // namespace zorv
