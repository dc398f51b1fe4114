#pragma once
// Fast paths for record headers. Headers are small JSON objects of strings, integers and
// the odd nested object; building, writing and reading them through the general JSON
// library dominated the cost of a record. These functions handle exactly that common shape
// and give the same result as the library; anything else (floats, escapes, non-ASCII text,
// deep nesting, malformed input) is left to the library by returning "not handled", so the
// library's results and error texts stay the only ones callers ever see.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

namespace zorv {

// Appends the text json::dump() gives for `header`, with `seq` set to *seq when present
// (replacing any `seq` already there; `header` must then be an object). Returns false,
// leaving `out` at its original size, when the value is not of the simple shape.
bool append_header_text(const nlohmann::json& header, std::optional<std::uint64_t> seq, std::vector<std::uint8_t>& out);

// Parses header text of the simple shape into the value json::parse() gives for it;
// nullopt when the text is anything else (including malformed text).
std::optional<nlohmann::json> parse_simple_header(std::span<const std::uint8_t> text);

}  // namespace zorv
