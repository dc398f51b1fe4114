#pragma once
// zorv-cli run with arguments, its standard input from a file and its output captured in files
// (a ChildProcess of the shared helper). Every wait is bounded; a process still running at the
// end is ended.
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/devbroker/fixture.hpp"

namespace zorv::cli::test {

using ::zorv::test::ChildOptions;
using ::zorv::test::ChildProcess;
using devbroker::test::TempDir;

struct ToolResult {
  int status = -1;  // exit status; 128 + signal when a signal ended it; -1 when it did not end in time
  std::string out;
  std::string err;
};

class ToolProcess {
 public:
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Starts zorv-cli `args` with `input` as its standard input, in the test's environment
  // changed by `environment` (a value sets, nullopt unsets).
  ToolProcess(const std::vector<std::string>& args, const std::string& input, const Environment& environment = {});

  // Waits up to `limit` for standard error to contain `text`; false when the process ended or
  // the time passed first.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit);
  // The same for standard output.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds limit);
  void signal(int number) { child_->signal(number); }
  // The exit status once it has ended; nothing while it runs.
  std::optional<int> poll() { return child_->wait(std::chrono::milliseconds(0)); }
  // Waits for the end (up to `limit`, then kills it) and returns what it wrote.
  ToolResult finish(std::chrono::milliseconds limit);
  std::string out() const;
  std::string err() const;
  // The file standard output goes to (to watch it grow without reading it all).
  std::string out_path() const;

 private:
  std::unique_ptr<TempDir> dir_;  // outlives the child, which writes into it
  std::unique_ptr<ChildProcess> child_;
};

// Runs zorv-cli to its end.
ToolResult run_tool(const std::vector<std::string>& args, const std::string& input = "",
                    std::chrono::milliseconds limit = std::chrono::seconds(60),
                    const ToolProcess::Environment& environment = {});

// The session options for the demo principal of `facts`, with the password in a file of `dir`.
std::vector<std::string> demo_connection(const nlohmann::json& facts, const TempDir& dir);
// The management options for the demo service of `facts`.
std::vector<std::string> demo_management(const nlohmann::json& facts);

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// The lines of a program's output, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace zorv::cli::test
