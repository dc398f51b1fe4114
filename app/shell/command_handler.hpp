#pragma once
// How the window reaches the core: the managed state and the function that runs a command.
#include "core/commands/runner.hpp"

namespace zorv::gtk {

using CommandHandler = CommandRunner;

}  // namespace zorv::gtk
