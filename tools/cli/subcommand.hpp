#pragma once
// The pieces every zorv-cli subcommand shares: how it is described (for the usage, `help` and
// --help), how it fails, and the option readers with their checks.
#include <boost/program_options.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::cli {

namespace po = boost::program_options;

// A bad command line: the message is one line; the tool adds the usage and exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A command that failed: the tool exits with 1 and writes the message to stderr, as one line
// after "zorv-cli: ", or as it is when it is a report of several lines (a failed connect's
// guidance, whose peer text the core has made safe already).
struct CommandFailure : std::runtime_error {
  explicit CommandFailure(const std::string& message)
      : std::runtime_error(message), report(message.find('\n') != std::string::npos) {}
  bool report;
};

struct Subcommand {
  std::string_view name;      // "sub", "principals add", "bench pub"
  std::string_view summary;   // one line for the overview
  std::string_view synopsis;  // the usage line(s), without "usage: "
  std::string_view details;   // what it does and examples, shown by help after the options
  po::options_description (*options)();
  int (*run)(const po::variables_map&);
  // The option that takes the one bare argument ("context save NAME"), or null: no subcommand
  // takes more than one.
  const char* operand = nullptr;
};

// Every subcommand, in the order the overview lists them.
const std::vector<Subcommand>& subcommands();

// --help and --version, which every subcommand takes.
po::options_description common_options();

// Checked readers of option values. Errors are UsageError naming the option:
// "invalid value for --count: 'x' (expected a whole number from 1 to 18446744073709551615)".
std::uint64_t whole_number(const po::variables_map& vm, const char* name, std::uint64_t min, std::uint64_t max);
double seconds_value(const po::variables_map& vm, const char* name, double min, double max);
std::string text_value(const po::variables_map& vm, const char* name);  // "" when absent
std::vector<std::string> text_list(const po::variables_map& vm, const char* name);
bool flag(const po::variables_map& vm, const char* name);

// Standard input and output as the terminal-facing parts need to know them.
bool stdin_is_terminal();
bool stderr_is_terminal();

// The contents of a small file (at most `limit` bytes), or CommandFailure "read FILE: reason".
std::string read_small_file(const std::string& path, std::size_t limit);

}  // namespace zorv::cli
