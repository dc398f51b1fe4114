#include "core/base/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <exception>

namespace zorv {

// The io_context is told to expect one thread although `threads` run it. Asio keeps its
// locking either way; the hint only makes a handler posted from a runtime thread (a resumed
// coroutine, a completed read or write) wait in that thread's own queue instead of waking
// another thread for it. Session traffic is a chain of such small steps, and the wake-ups
// cost more than the steps: a delivered message took about a third less CPU time with it.
// Work posted from outside (the window's commands) still goes to whichever thread is free.
Runtime::Runtime(unsigned threads) : context_(1), work_(context_.get_executor()) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

std::string task_failure(std::exception_ptr e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

namespace {
void report_on_stderr(const std::string& what, const std::string& failure) {
  std::fprintf(stderr, "zorv: task %s failed: %s\n", what.c_str(), failure.c_str());
}
}  // namespace

void spawn_detached(const asio::any_io_executor& ex, awaitable<void> task, std::string what, TaskReporter report) {
  asio::co_spawn(ex, std::move(task), [what = std::move(what), report](std::exception_ptr e) {
    if (!e) return;
    (report ? report : &report_on_stderr)(what, task_failure(e));
  });
}

}  // namespace zorv
