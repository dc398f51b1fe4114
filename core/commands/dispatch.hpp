#pragma once
// The command table: the command names and the handler each one runs. The one layer
// that knows both the session commands and the management commands.
#include <string>
#include <string_view>

#include "core/session/commands.hpp"

namespace zorv {

// Runs the named command. Names match exactly (case-sensitive); anything else answers
// "unknown command: {name}". Argument errors are produced before any handler code runs.
awaitable<CommandResult> dispatch(AppHandle app, std::string name, json args);
bool is_command(std::string_view name);

}  // namespace zorv
