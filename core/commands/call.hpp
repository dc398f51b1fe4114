#pragma once
// One call from a front end as JSON text: {"id": ..., "cmd": "<command>", "args": {...}}.
// Every front end (the window's bridge, zorv-web, zorv-cli) decodes its calls here, with one
// set of bounds, so that none of them can be fed a value its neighbours would refuse.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/json_args.hpp"

namespace zorv {

inline constexpr std::size_t kMaxCallBytes = 1u << 20;
// Deeper than any argument object a front end sends; keeps hostile nesting away from the
// recursive parts of the JSON library (parser, serialiser, destructor).
inline constexpr int kMaxCallDepth = 64;

struct Call {
  ordered_json id = nullptr;  // a string, a number or null, answered back as it came
  std::string cmd;
  json args = json::object();  // always an object; empty when the call had none
};

// A call that could not be decoded, with its id when that much could be read.
struct CallError {
  ordered_json id = nullptr;
  Error error;
};

// Decodes one call. Errors: "call exceeds 1048576 bytes", "call is nested deeper than 64
// levels", "call is not valid JSON: {reader's message}", "call must be a JSON object",
// "call \"id\" must be a string, a number or null", "call has no \"cmd\"",
// "call \"cmd\" must be a string", "call \"args\" must be an object".
tl::expected<Call, CallError> decode_call(std::string_view text);

}  // namespace zorv
