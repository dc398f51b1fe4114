#pragma once
// Reading members of JSON objects that the Broker sends.
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/json_args.hpp"

namespace zorv {

// The member `key` of `value` when it is a string of at least one character (a value that
// is not an object has no members). Error: "management response is missing <key>".
Result<std::string> required_json_string(const json& value, std::string_view key);

// Parses `text` as one JSON value. The error is the parser's own text without the token it
// last read, so that bytes of the document (which may carry a credential) never reach it.
Result<json> parse_json_text(std::string_view text);

}  // namespace zorv
