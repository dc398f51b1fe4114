// zorv-cli: without arguments the command surface as JSON lines on stdin and stdout; with a
// subcommand (sub, pub, ping, principals, bench, help) a tool for people at a terminal.
#include <string>
#include <vector>

#include "tools/cli/commands.hpp"
#include "tools/cli/json_lines.hpp"

int main(int argc, char** argv) {
  if (argc <= 1) return zorv::cli::run_json_lines();
  return zorv::cli::run_subcommand_line(std::vector<std::string>(argv + 1, argv + argc));
}
