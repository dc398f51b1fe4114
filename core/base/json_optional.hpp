#pragma once
// An optional value as JSON: the value, or null when absent.
#include <nlohmann/json.hpp>
#include <optional>

namespace zorv {

template <class T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace zorv
