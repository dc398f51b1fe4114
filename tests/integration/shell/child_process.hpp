#pragma once
// A program run by a test: its standard output read line by line, its end awaited with a
// deadline so that a hang fails the test instead of stalling it.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

class ChildProcess {
 public:
  // Starts `program` with `args`; standard output is a pipe, standard error is inherited.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();  // kills the program if it is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of standard output without its newline, or nothing at end of output or
  // when none arrives within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void signal(int sig);
  // The exit status (or 128 + signal), or nothing if the program is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

}  // namespace zorv::test
