#pragma once
// The page's bridge messages, shared by the window and zorv-web: a JSON text
// {"cmd": "<command>", "args": {...}} in, and the command's outcome back out.
// Pure functions over text, so that they can be tested with a table and fuzzed.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/json_args.hpp"
#include "core/session/commands.hpp"

namespace zorv {

inline constexpr std::size_t kMaxBridgeMessageBytes = 1u << 20;
// Deeper than any argument object the page sends; keeps hostile nesting away from the
// recursive parts of the JSON library.
inline constexpr int kMaxBridgeMessageDepth = 64;

struct BridgeCall {
  std::string cmd;
  json args;  // always an object; empty when the message had none
};

// Decodes one message. Fails with a text for the caller when the message is longer than
// kMaxBridgeMessageBytes, nested deeper than kMaxBridgeMessageDepth, not JSON, not an
// object, without a string "cmd", or with an "args" that is not an object.
Result<BridgeCall> decode_bridge_message(std::string_view text);

// The answer as zorv-web sends it: {"ok": result} or {"error": "text"}, always valid UTF-8.
std::string encode_bridge_answer(const CommandResult& result);
// {"error": "text"} for a refusal that never reached a command.
std::string encode_bridge_error(std::string_view text);

// The command's result as JSON text, or its error string made valid UTF-8 (the window
// hands them to the page's promise separately).
struct BridgeReply {
  bool ok = false;
  std::string text;
};
BridgeReply bridge_reply(const CommandResult& result);

// Makes text valid UTF-8, replacing each invalid byte with U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace zorv
