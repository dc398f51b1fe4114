#pragma once
// The subcommands of zorv-cli, one file each.
#include "tools/cli/subcommand.hpp"

namespace zorv::cli {

Subcommand sub_subcommand();
Subcommand pub_subcommand();
Subcommand ping_subcommand();
std::vector<Subcommand> principals_subcommands();
std::vector<Subcommand> bench_subcommands();

// Runs zorv-cli with a subcommand (`args` without the program name); returns the exit status.
int run_subcommand_line(const std::vector<std::string>& args);

}  // namespace zorv::cli
