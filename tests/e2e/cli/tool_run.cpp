#include "tool_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/paths.hpp"

extern char** environ;

namespace zorv::cli::test {

namespace {
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& input)
    : dir_(std::make_unique<TempDir>()) {
  std::ofstream(dir_->path + "/in", std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir_->path + "/in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_->path + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_->path + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string path = ::zorv::test::build_path("zorv-cli");
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start zorv-cli");
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ToolProcess::out() const { return read_all(dir_->path + "/out"); }
std::string ToolProcess::err() const { return read_all(dir_->path + "/err"); }

void ToolProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

bool ToolProcess::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (err().find(text) != std::string::npos) return true;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return err().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ToolResult ToolProcess::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ToolResult{status_, out(), err()};
}

ToolResult run_tool(const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit) {
  ToolProcess p(args, input);
  return p.finish(limit);
}

std::vector<std::string> demo_connection(const nlohmann::json& facts, const TempDir& dir) {
  const std::string file = dir.path + "/password";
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

}  // namespace zorv::cli::test
