#pragma once
// How the window reaches the core: the managed state and the function that runs a command.
#include <functional>
#include <string>

#include "core/session/commands.hpp"

namespace zorv::gtk {

using CommandHandler = std::function<awaitable<CommandResult>(AppHandle, std::string, json)>;

}  // namespace zorv::gtk
