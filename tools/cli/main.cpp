// zorv-cli: the command surface as JSON lines. Each input line
//   {"id": <any>, "cmd": "<command>", "args": {...}}
// runs as its own task; each finished command writes {"id":..,"ok":..} or {"id":..,"error":".."}.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/runtime.hpp"
#include "core/base/version.hpp"
#include "core/commands/runner.hpp"
#include "tools/cli/line_protocol.hpp"

namespace {

constexpr const char* kUsage = R"(usage: zorv-cli [--help | --version]
Runs the client's commands as JSON lines: reads one command per line on standard input,
  {"id": <any JSON>, "cmd": "<command>", "args": {...}}
and answers each on standard output when it finishes (possibly out of order):
  {"id": ..., "ok": <result>}   or   {"id": ..., "error": "<text>"}
Ends with exit status 0 when standard input is closed and every command has answered.
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("zorv-cli %.*s\n", static_cast<int>(zorv::version().size()), zorv::version().data());
      return 0;
    }
    std::fprintf(stderr, "zorv-cli: unknown argument %s\n%s", argv[1], kUsage);
    return 2;
  }
  std::ios::sync_with_stdio(false);
  zorv::Runtime runtime(2);
  auto app = zorv::make_app_state(runtime.executor());

  std::mutex out_mutex;
  std::mutex flight_mutex;
  std::condition_variable flight_done;
  std::size_t in_flight = 0;

  auto emit = [&](const std::string& text) {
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
      ++in_flight;
    }
    auto task = [](zorv::AppHandle app, std::string text, decltype(emit)& emit_line, std::mutex& m,
                   std::condition_variable& cv, std::size_t& count) -> zorv::awaitable<void> {
      auto answer = co_await zorv::run_call(app, std::move(text));
      emit_line(zorv::answer_line(answer));
      std::lock_guard lk(m);
      --count;
      cv.notify_all();
    };
    zorv::spawn_detached(runtime.executor(), task(app, std::move(line), emit, flight_mutex, flight_done, in_flight),
                         "cli command");
  }
  std::unique_lock lk(flight_mutex);
  flight_done.wait(lk, [&] { return in_flight == 0; });
  lk.unlock();
  runtime.stop();
  return 0;
}
