#pragma once
// A program run by a test as a child process: standard input and output as pipes or files,
// standard error inherited or appended to a file, chosen environment changes. Every wait has a
// limit, so that a hang fails the test instead of stalling it; the destructor always ends the
// child.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::test {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is the program path
  std::map<std::string, std::optional<std::string>> environment;  // value: set; nullopt: unset
  std::string stdin_file;   // empty: a pipe (write_line); else the child reads this file
  std::string stdout_file;  // empty: a pipe (read_line); else appended to this file
  std::string stderr_file;  // empty: inherit; else appended to this file
};

// The whole of a file (such as a child's stdout_file); empty when it cannot be read.
std::string file_text(const std::string& path);

class ChildProcess {
 public:
  // Throws std::runtime_error when the child cannot be started (a program that cannot be
  // executed exits with status 127).
  explicit ChildProcess(const ChildOptions& options);
  // `program` with `args` in the test's own environment.
  explicit ChildProcess(const std::string& program, const std::vector<std::string>& args = {});
  ~ChildProcess();  // SIGTERM, then SIGKILL when it has not ended within 5 seconds
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the child no longer reads.
  bool write_line(std::string_view line);
  void close_stdin();

  // The next line of standard output without its LF; nothing at end of output or when none
  // arrives within `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every remaining line until the output ends (each within `limit`).
  std::vector<std::string> read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool output_ended() const { return eof_ && pending_.empty(); }

  // Waits up to `limit` for the file `path` that the child writes (its stdout_file or
  // stderr_file) to contain `text`; false when the child ended or the time passed first.
  bool wait_for_text(const std::string& path, std::string_view text, std::chrono::milliseconds limit);

  void signal(int signal_number);
  // The exit status (128 + N when signal N ended it), or nothing when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends `signal_number` and waits up to `limit`: the status as wait() gives it, or -1 when it
  // did not end in time (it is then killed).
  int stop(int signal_number, std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace zorv::test
