#pragma once
// Byte-exact vectors from an independent implementation (tests/data/zorv-vectors.json) and
// hex helpers for published test vectors.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.hpp"
#include "support/paths.hpp"

namespace zorv::test {

inline const nlohmann::json& zorv_vectors() {
  static const nlohmann::json vectors = [] {
    std::ifstream in(test_data_path("zorv-vectors.json"));
    if (!in) throw std::runtime_error("cannot open zorv-vectors.json");
    return nlohmann::json::parse(in);
  }();
  return vectors;
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zorv::test
