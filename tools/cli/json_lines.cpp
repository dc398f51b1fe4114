// zorv-cli: the command surface as JSON lines. Each input line
//   {"id": <any>, "cmd": "<command>", "args": {...}}
// runs as its own task; each finished command writes {"id":..,"ok":..} or {"id":..,"error":".."}.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "core/base/runtime.hpp"
#include "core/commands/runner.hpp"
#include "tools/cli/line_protocol.hpp"
#include "tools/cli/json_lines.hpp"

namespace zorv::cli {

int run_json_lines() {
  std::ios::sync_with_stdio(false);
  zorv::Runtime runtime(2);
  auto app = zorv::make_app_state(runtime.executor());

  std::mutex out_mutex;
  std::mutex flight_mutex;
  std::condition_variable flight_done;
  std::size_t in_flight = 0;

  auto emit = [&](const std::string& text) {
    // Held over the text, the newline and the flush, so that answers finishing at the same time do
    // not mix within a line.
    std::lock_guard lk(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };

  zorv::LineReader reader(stdin);
  std::string line;
  while (reader.next(line)) {
    {
      std::lock_guard lk(flight_mutex);
      // Counted before the task is spawned, so the count never misses a task that is already
      // running.
      ++in_flight;
    }
    // Captures nothing: parameters live in the coroutine's frame, while captures would live in
    // this lambda object, which is gone after the loop pass.
    auto task = [](zorv::AppHandle app, std::string text, decltype(emit)& emit_line, std::mutex& m,
                   std::condition_variable& cv, std::size_t& count) -> zorv::awaitable<void> {
      auto answer = co_await zorv::run_call(app, std::move(text));
      emit_line(zorv::answer_line(answer));
      // Held through notify_all, so the waiting thread cannot return and destroy these locals
      // while a task still uses them.
      std::lock_guard lk(m);
      --count;
      cv.notify_all();
    };
    zorv::spawn_detached(runtime.executor(), task(app, std::move(line), emit, flight_mutex, flight_done, in_flight),
                         "cli command");
  }
  std::unique_lock lk(flight_mutex);
  // Input has ended, so the count can only fall from here.
  flight_done.wait(lk, [&] { return in_flight == 0; });
  lk.unlock();
  runtime.stop();
  return 0;
}

}  // namespace zorv::cli
