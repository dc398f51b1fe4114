#pragma once
// Connection contexts: named sets of connection and management options kept in files under
// $XDG_CONFIG_HOME/zorv/contexts/ (or ~/.config/zorv/contexts/), one file of mode 0600 per
// name in a folder of mode 0700. A context holds where and as whom to connect, and the path of
// a password file, never a password.
#include <string>
#include <vector>

#include "tools/cli/subcommand.hpp"

namespace zorv::cli {

// --context NAME, which every subcommand that connects takes.
po::options_description context_option();

// Fills the options of `vm` that the command line did not give from the context named by
// --context, or else by the environment variable ZORV_CONTEXT; does nothing without either.
// Session subcommands take the session options from it, principals the management options.
// An unknown or unreadable context is a CommandFailure, a bad name a UsageError.
void apply_context(const po::options_description& desc, po::variables_map& vm);

// context save, list, show and delete.
std::vector<Subcommand> context_subcommands();

}  // namespace zorv::cli
