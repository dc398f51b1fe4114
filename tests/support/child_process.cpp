/*
 * Starts a program with fork and execve and talks to it through pipes or files under time limits.
 * The constructor prepares everything before the fork and leaves the parent with one end of each
 * pipe still in use. Output bytes gather in pending_ until read_line() can cut a line from them.
 * The exit status is collected once and cached in status_, which signal(), wait(), stop() and the
 * destructor consult first, because a reaped pid may be given to another process.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace zorv::test {

namespace {
using Clock = std::chrono::steady_clock;

// Names in `changes` are dropped from the inherited entries first, then those with a value are
// added, so no changed name appears twice. With A=0, B=2, C=3 inherited, setting A to 1 and
// unsetting B gives C=3, A=1.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// The result points into `items`, which must stay alive and unchanged until execve. The closing
// null marks the end of the list for execve.
std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child's end of a standard stream when it is a file, or -1 when the stream is a pipe.
int open_stream_file(const std::string& path, int flags) {
  if (path.empty()) return -1;
  // Close-on-exec keeps this descriptor out of other children; the dup2 copy made for this child
  // does not inherit the flag. The mode matters when O_CREAT creates the file.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

// Waits for the child's exit until `deadline`; the status or nothing. The exit is awaited
// through a process descriptor, so nothing polls.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    // Asked before the deadline is looked at, so a child that has already ended is reported even
    // when no time is left. A successful call reaps the child and cannot be repeated.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) close(pidfd);
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // The shell's convention: SIGTERM, number 15, gives 143.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if ((r < 0 && errno != EINTR) || left <= 0 || pidfd < 0) {
      if (pidfd >= 0) close(pidfd);
      return std::nullopt;
    }
    pollfd p{pidfd, POLLIN, 0};
    // The result is not needed: after an exit, a timeout or an interruption the loop asks waitpid
    // and the clock again.
    poll(&p, 1, static_cast<int>(left));
  }
}
}  // namespace

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildProcess::ChildProcess(const ChildOptions& options) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Argument and environment lists are built before the fork, since a child forked from a program
  // with threads may call just async-signal-safe functions until execve, and allocating memory is
  // not one.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = child_environment(options.environment);
  auto argv = pointers(args);
  auto envp = pointers(env);
  // Opened in the parent, so that a bad path is thrown to the caller and does not end as an exit
  // status of the child.
  const int in = open_stream_file(options.stdin_file, O_RDONLY);
  const int out = open_stream_file(options.stdout_file, O_WRONLY | O_CREAT | O_APPEND);
  const int err = open_stream_file(options.stderr_file, O_WRONLY | O_CREAT | O_APPEND);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in >= 0 ? in : to_child[0], STDIN_FILENO);
    dup2(out >= 0 ? out : from_child[1], STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    // Nothing else of the test process (sockets, pipes of other children) lives on.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // execve does not search PATH, so argv[0] must be a usable path.
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  for (int fd : {in, out, err}) {
    if (fd >= 0) close(fd);
  }
  close(to_child[0]);
  // While the parent held this write end open, reading would not reach end of output after the
  // child's exit.
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  // With an input file the pipe has no use; in_ becomes -1 and write_line() returns false.
  if (in >= 0) close_stdin();
  if (out >= 0) {
    close(out_);
    out_ = -1;
    // Output goes to a file, so read_line() returns nothing at once and output_ended() is true.
    eof_ = true;
  }
  // A child that died must fail a write, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : ChildProcess([&] {
        ChildOptions options;
        options.argv.push_back(program);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        return options;
      }()) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) stop(SIGTERM, std::chrono::seconds(5));
  close_stdin();
  if (out_ >= 0) close(out_);
}

bool ChildProcess::write_line(std::string_view line) {
  std::string data(line);
  data += '\n';
  std::size_t done = 0;
  // A pipe may take just part of the data, so the rest is offered again from `done`.
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Buffered lines come first, since one read can bring several; they are still returned after
    // the end of output or with a limit of zero.
    if (auto lf = pending_.find('\n'); lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return line;
    }
    if (eof_) return std::nullopt;
    // The deadline covers the whole call, so output trickling in without an LF does not extend it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Also stops when a line is late; output_ended() tells the two cases apart.
std::vector<std::string> ChildProcess::read_to_end(std::chrono::milliseconds limit) {
  std::vector<std::string> lines;
  while (auto line = read_line(limit)) lines.push_back(std::move(*line));
  return lines;
}

void ChildProcess::close_stdin() {
  if (in_ >= 0) close(in_);
  // The -1 makes a second call harmless, such as the destructor's after an explicit one.
  in_ = -1;
}

bool ChildProcess::wait_for_text(const std::string& path, std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  bool ended = false;
  for (;;) {
    if (file_text(path).find(text) != std::string::npos) return true;
    // `ended` is acted on after one more look at the file, so text written just before the exit is
    // still found.
    if (ended || Clock::now() >= deadline) return false;
    // A file gives no readiness to wait on: look again after a short wait for the child's
    // end, which also ends the waiting early when the child is gone.
    ended = wait(std::chrono::milliseconds(20)).has_value();
  }
}

void ChildProcess::signal(int signal_number) {
  if (pid_ > 0 && !status_) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  // Once status_ is set, later calls return it without another waitpid, which would fail for a
  // reaped child.
  if (!status_ && pid_ > 0) status_ = wait_until(pid_, Clock::now() + limit);
  return status_;
}

int ChildProcess::stop(int signal_number, std::chrono::milliseconds limit) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  signal(signal_number);
  if (auto status = wait(limit)) return *status;
  kill(pid_, SIGKILL);
  // Reaps the killed child so that no zombie is left; status_ then marks it as finished, and the
  // destructor does not signal it again.
  wait_until(pid_, Clock::now() + std::chrono::seconds(5));
  status_ = -1;
  return -1;
}

}  // namespace zorv::test
