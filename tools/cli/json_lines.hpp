#pragma once
// zorv-cli without a subcommand: the command surface as JSON lines on stdin and stdout.
namespace zorv::cli {

// Runs until the end of input and the last answer; returns the exit status.
int run_json_lines();

}  // namespace zorv::cli
