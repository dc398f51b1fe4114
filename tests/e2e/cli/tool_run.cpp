/*
 * Runs zorv-cli with its three standard streams bound to files in a private folder, so a test can
 * read the output during or after the run. The constructor writes the input and starts the child,
 * and finish settles the exit status before it reads the files. The free functions build argument
 * lists from a broker's facts and split output into lines.
 */
#include "tool_run.hpp"

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/paths.hpp"

namespace zorv::cli::test {

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& input, const Environment& environment)
    : dir_(std::make_unique<TempDir>()) {
  // The temporary stream closes at the end of this statement, so the input is complete on disk
  // before the child starts.
  std::ofstream(dir_->path + "/in", std::ios::binary) << input;
  ChildOptions options;
  options.argv.push_back(::zorv::test::build_path("zorv-cli"));
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_file = dir_->path + "/in";
  options.stdout_file = dir_->path + "/out";
  options.stderr_file = dir_->path + "/err";
  // The caller's entries go in first and the emplace below only adds a missing key, so a test that
  // names ZORV_CONTEXT itself keeps its value.
  options.environment = environment;
  // A context chosen in the environment the tests run in must not reach the tool.
  options.environment.emplace("ZORV_CONTEXT", std::nullopt);
  child_ = std::make_unique<ChildProcess>(options);
}

std::string ToolProcess::out() const { return ::zorv::test::file_text(dir_->path + "/out"); }
std::string ToolProcess::err() const { return ::zorv::test::file_text(dir_->path + "/err"); }
std::string ToolProcess::out_path() const { return dir_->path + "/out"; }

bool ToolProcess::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
  return child_->wait_for_text(dir_->path + "/err", text, limit);
}

bool ToolProcess::wait_for_out(const std::string& text, std::chrono::milliseconds limit) {
  return child_->wait_for_text(dir_->path + "/out", text, limit);
}

ToolResult ToolProcess::finish(std::chrono::milliseconds limit) {
  const auto status = child_->wait(limit);
  // The status from the kill is dropped, so a timeout gives -1 and not 137 (128 + 9).
  if (!status) child_->stop(SIGKILL, std::chrono::seconds(5));
  return ToolResult{status.value_or(-1), out(), err()};
}

ToolResult run_tool(const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit,
                    const ToolProcess::Environment& environment) {
  ToolProcess p(args, input, environment);
  return p.finish(limit);
}

std::vector<std::string> demo_connection(const nlohmann::json& facts, const TempDir& dir) {
  const std::string file = dir.path + "/password";
  // Only the path is passed on, so `dir` has to live until the tool has read the file.
  std::ofstream(file) << facts["password"].get<std::string>() << "\n";
  return {"--host", facts["host"].get<std::string>(), "--port", std::to_string(facts["port"].get<int>()),
          "--client-id", facts["clientId"].get<std::string>(), "--username", facts["username"].get<std::string>(),
          "--password-file", file};
}

std::vector<std::string> demo_management(const nlohmann::json& facts) {
  return {"--mgmt-host", facts["host"].get<std::string>(),
          "--mgmt-port", std::to_string(facts["managementPort"].get<int>()),
          "--broker-key", facts["managementBrokerPublicKey"].get<std::string>(),
          "--service-id", facts["serviceId"].get<std::string>(),
          "--key-file", facts["privateKeyPemFile"].get<std::string>()};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Empty lines are kept and a last line without LF still counts: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zorv::cli::test
