#pragma once
// Reading members of JSON objects that a peer sent: a value that is not an object has no
// members, and a member of the wrong type reads as absent. Callers decide what absence means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_args.hpp"

namespace zorv {

// The member `key` of `value`, or nullptr.
const json* json_member(const json& value, std::string_view key);
// The member as a string, when it is one.
std::optional<std::string> json_string(const json& value, std::string_view key);
// An integer-typed JSON number from 0 to 2^64-1 (1.0 is a float on the wire and does not
// count), or nullopt.
std::optional<std::uint64_t> as_u64(const json& value);
// The member as such a number.
std::optional<std::uint64_t> json_u64(const json& value, std::string_view key);

}  // namespace zorv
