#pragma once
// The one round every front end runs for a call: decode, dispatch, answer. Front ends differ
// only in their transport and in how they write the answer down.
#include <functional>
#include <string>

#include "core/commands/call.hpp"
#include "core/commands/dispatch.hpp"

namespace zorv {

// What runs a decoded command: `dispatch` in the programs, a stand-in in some tests.
using CommandRunner = std::function<awaitable<CommandResult>(AppHandle, std::string, json)>;

struct CallAnswer {
  ordered_json id = nullptr;  // the call's id, or null when it had none or could not be read
  std::string cmd;            // the command's name; empty when the call could not be decoded
  bool refused = false;       // the call could not be decoded; no command ran
  CommandResult result;
};

// Decodes `text` and runs the call. Never throws: a command that throws answers "the command
// failed unexpectedly: {what}", and a call that cannot be decoded answers its decoding error.
awaitable<CallAnswer> run_call(AppHandle app, std::string text, const CommandRunner& runner);
awaitable<CallAnswer> run_call(AppHandle app, std::string text);

// {"id": id, "ok": result} or {"id": id, "error": "text"} (a zorv-cli line).
std::string answer_line(const CallAnswer& answer);
// {"ok": result} or {"error": "text"} (a zorv-web body).
std::string answer_body(const CommandResult& result);
// The result as JSON text, or the error string, each valid UTF-8 (the window hands them to the
// page's promise separately).
struct AnswerReply {
  bool ok = false;
  std::string text;
};
AnswerReply answer_reply(const CommandResult& result);

}  // namespace zorv
