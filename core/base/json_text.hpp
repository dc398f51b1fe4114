#pragma once
// Parsing JSON text that came from outside (a peer, a front end) with errors that are safe to
// show: the JSON reader's own message, without the excerpt of the bytes it last read (those
// bytes may carry a credential or key material).
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/json_args.hpp"

namespace zorv {

// Parses `text` as one JSON value. With `max_depth` > 0, a value nested deeper than that is
// refused as soon as it is reached, before anything deeper is built (the JSON library's
// recursive parts then never see hostile nesting).
// Errors: the reader's message without "; last read: ..."; "nested deeper than {max_depth} levels".
Result<json> parse_json_text(std::string_view text, int max_depth = 0);
Result<json> parse_json_text(std::span<const std::uint8_t> bytes, int max_depth = 0);

}  // namespace zorv
