#pragma once
// The core's asynchronous runtime: one io_context run by a small pool of threads.
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/async.hpp"

namespace zorv {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // Lets the threads finish queued work and joins them.
  void stop();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The text of an exception that escaped a task: its what(), or "unknown exception"; "" when
// the task ended normally (no exception).
std::string task_failure(std::exception_ptr e);

// Reports a task's escaped exception: `what` names the task, `failure` is task_failure().
using TaskReporter = void (*)(const std::string& what, const std::string& failure);

// Starts a detached coroutine whose escaped exception is reported (by default on standard
// error, "zorv: task {what} failed: {failure}") instead of being lost or terminating the process.
void spawn_detached(const asio::any_io_executor& ex, awaitable<void> task, std::string what,
                    TaskReporter report = nullptr);

}  // namespace zorv
