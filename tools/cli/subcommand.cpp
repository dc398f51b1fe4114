/*
 * Turns option values, which arrive as text in the parsed variables map, into checked numbers,
 * strings, lists and flags, and reads files of bounded size. A number that is malformed or out of
 * range becomes a UsageError naming its option, while a file problem becomes a CommandFailure. The
 * two numeric readers need the option to have a value in the map, whereas the text, list and flag
 * readers accept an absent one.
 */
#include "tools/cli/subcommand.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace zorv::cli {

po::options_description common_options() {
  po::options_description d("Other options");
  d.add_options()("help,h", "show this help and exit")("version", "show the version and exit");
  return d;
}

namespace {
[[noreturn]] void bad_value(const char* name, const std::string& value, const std::string& expected) {
  throw UsageError("invalid value for --" + std::string(name) + ": '" + value + "' (expected " + expected + ")");
}
}  // namespace

std::uint64_t whole_number(const po::variables_map& vm, const char* name, std::uint64_t min, std::uint64_t max) {
  const std::string text = vm[name].as<std::string>();
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "10x" yields 10 with ptr short of
  // the end and is refused here.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    bad_value(name, text, "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

double seconds_value(const po::variables_map& vm, const char* name, double min, double max) {
  const std::string text = vm[name].as<std::string>();
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The range test is negated because "nan" parses as a number: NaN fails both comparisons and is
  // refused, where value < min || value > max would let it pass.
  if (text.empty() || ec != std::errc() || ptr != end || !(value >= min && value <= max)) {
    char range[64];
    std::snprintf(range, sizeof range, "a number of seconds from %g to %g", min, max);
    bad_value(name, text, range);
  }
  return value;
}

std::string text_value(const po::variables_map& vm, const char* name) {
  return vm.count(name) ? vm[name].as<std::string>() : std::string();
}

std::vector<std::string> text_list(const po::variables_map& vm, const char* name) {
  return vm.count(name) ? vm[name].as<std::vector<std::string>>() : std::vector<std::string>();
}

bool flag(const po::variables_map& vm, const char* name) { return vm.count(name) && vm[name].as<bool>(); }

bool stdin_is_terminal() { return ::isatty(0) == 1; }
bool stderr_is_terminal() { return ::isatty(2) == 1; }

std::string read_small_file(const std::string& path, std::size_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw CommandFailure("read " + path + ": " + std::strerror(errno));
  std::string data;
  char chunk[8192];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    data.append(chunk, n);
    // Checked after each chunk, so an endless input stops at most 8192 bytes past the limit; a
    // file of exactly `limit` bytes passes.
    if (data.size() > limit) {
      std::fclose(f);
      throw CommandFailure("read " + path + ": file is larger than " + std::to_string(limit) + " bytes");
    }
  }
  // fread returns 0 at the end of the file and on an error alike, and the stream can no longer be
  // asked once it is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw CommandFailure("read " + path + ": read error");
  return data;
}

}  // namespace zorv::cli
