#pragma once
// A child process for end-to-end tests: stdin and stdout as pipes, stderr to a file, chosen
// environment changes. Reads wait at most a given time; the destructor always ends the child.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorv::devbroker::test {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program path
  std::map<std::string, std::optional<std::string>> environment;  // value: set; nullopt: unset
  std::string stderr_file;  // empty: inherit
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the child cannot be started.
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the child no longer reads.
  bool write_line(const std::string& line);
  // The next line of stdout without its LF; nothing at end of output or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void close_stdin();
  // Sends `signal` and waits up to `limit` for the exit: the exit status, 128 + signal number
  // when a signal ended it, or -1 when it did not end in time (it is then killed).
  int stop(int signal, std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  bool eof_ = false;
};

}  // namespace zorv::devbroker::test
