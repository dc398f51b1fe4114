#pragma once
// A member that the Broker must send on the management channel: a non-empty string.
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
