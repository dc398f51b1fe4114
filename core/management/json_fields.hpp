#pragma once
// Reading members of JSON objects that the Broker sends.
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_args.hpp"
#include "core/base/json_text.hpp"

namespace zorv {

// The member `key` of `value` when it is a string of at least one character (a value that
// is not an object has no members). Error: "management response is missing <key>".
Result<std::string> required_json_string(const json& value, std::string_view key);

}  // namespace zorv
