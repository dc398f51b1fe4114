#pragma once
// Splits a fuzz input into the pieces a target builds its records from: bytes, big-endian
// lengths and slices. Reading past the end yields zeros and empty slices.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zorv::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

  bool empty() const { return offset_ >= data_.size(); }
  std::size_t remaining() const { return data_.size() - offset_; }

  std::uint8_t byte() { return empty() ? 0 : data_[offset_++]; }
  std::uint16_t u16() { return static_cast<std::uint16_t>((byte() << 8) | byte()); }
  // A slice whose length is read as a u16 and cut to what is left.
  std::span<const std::uint8_t> slice() { return take(u16()); }
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, remaining());
    auto out = data_.subspan(offset_, n);
    offset_ += n;
    return out;
  }
  std::span<const std::uint8_t> rest() { return take(remaining()); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
};

}  // namespace zorv::fuzz
