// zorv-cli ping: TCP (or UDP) pings on a session, with a summary like ping's.
#include <cstdio>
#include <thread>

#include "core/base/text.hpp"
#include "core/session/commands.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/session.hpp"
#include "tools/cli/stats.hpp"

namespace zorv::cli {

namespace {

po::options_description ping_options() {
  po::options_description d("Ping options");
  d.add_options()
      ("udp", po::bool_switch(), "ping over the session's UDP association (bound first) instead of the stream")
      ("count,c", po::value<std::string>()->value_name("N"), "stop after N pings (default: until Ctrl+C)")
      ("interval", po::value<std::string>()->default_value("1")->value_name("S"), "seconds between pings");
  d.add(connection_options()).add(common_options());
  return d;
}

// Waits `seconds`, or less when a stop signal arrives.
void pause(double seconds) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  // Uses the steady clock, so a change of the system time neither stretches nor cuts the wait.
  while (!stop_requested() && std::chrono::steady_clock::now() < until) {
    const std::chrono::steady_clock::duration left = until - std::chrono::steady_clock::now();
    // A stop request is noticed only by polling, so the sleep is cut into slices of at most 50 ms:
    // with 1 s left, Ctrl+C takes effect after about 50 ms rather than at the end.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

// Returns 130, the shell's convention for an end by SIGINT (128 + 2), only when a given count was
// cut short by a stop; a run without a count that is stopped with Ctrl+C returns 0.
int run_ping(const po::variables_map& vm) {
  const bool udp = flag(vm, "udp");
  // 0 stands for "no limit". The lower bound of 1 keeps a typed 0 from taking that meaning.
  const std::uint64_t count = vm.count("count") ? whole_number(vm, "count", 1, 1000000000) : 0;
  const double interval = seconds_value(vm, "interval", 0, 3600);
  auto options = read_connection_options(vm);

  // Installed before the loop, so that Ctrl+C makes stop_requested() true and the statistics are
  // still printed.
  install_stop_signals();
  Runtime runtime(2);
  auto app = make_app_state(runtime.executor());
  connect_or_fail(runtime, app, options);
  if (udp) {
    auto bound = block_on(runtime, udp_bind_command(app));
    if (!bound) throw CommandFailure(bound.error().text());
  }
  const char* kind = udp ? "UDP" : "TCP";
  std::printf("PING %s:%u over %s\n", options.settings.host.c_str(), options.settings.port, kind);
  std::fflush(stdout);

  std::vector<double> times;
  std::uint64_t sent = 0;
  std::optional<std::string> failure;
  while (!stop_requested() && (count == 0 || sent < count)) {
    // Pausing before each ping except the first means that no interval is waited after the last:
    // --count 3 makes two pauses.
    if (sent > 0) {
      pause(interval);
      // A stop during the pause must not send one more ping.
      if (stop_requested()) break;
    }
    // Counted before the answer is known, so a failed ping appears in sent but not in times. If
    // the third ping fails, the summary reads 3 sent, 2 answered, 1 lost.
    ++sent;
    const auto start = std::chrono::steady_clock::now();
    auto answer = block_on(runtime, udp ? udp_ping_command(app) : tcp_ping_command(app));
    const double ms = millis(std::chrono::steady_clock::now() - start);
    if (!answer) {
      // A failed ping ends the session; there is nothing left to ping.
      // The error can carry what the Broker sent: shown as one line of data.
      failure = one_line(answer.error().text());
      std::printf("ping %llu: %s\n", static_cast<unsigned long long>(sent), failure->c_str());
      break;
    }
    times.push_back(ms);
    std::printf("pong %llu: time=%s ms\n", static_cast<unsigned long long>(sent), fixed3(ms).c_str());
    std::fflush(stdout);
  }
  if (!failure) disconnect(runtime, app);
  runtime.stop();

  // Once sorted, front() and back() are the minimum and maximum printed below.
  std::sort(times.begin(), times.end());
  std::printf("--- %s:%u %s ping statistics ---\n", options.settings.host.c_str(), options.settings.port, kind);
  std::printf("%llu sent, %zu answered, %llu lost\n", static_cast<unsigned long long>(sent), times.size(),
              static_cast<unsigned long long>(sent - times.size()));
  if (!times.empty()) {
    std::printf("round trip min/median/p90/max = %s/%s/%s/%s ms\n", fixed3(times.front()).c_str(),
                fixed3(quantile(times, 0.5)).c_str(), fixed3(quantile(times, 0.9)).c_str(),
                fixed3(times.back()).c_str());
  }
  std::fflush(stdout);
  // Thrown only after the statistics are out, so a run that failed midway still reports the pings
  // it made.
  if (failure) throw CommandFailure(*failure);
  // Interrupted before its N pings: the work was not done.
  return count != 0 && sent < count && stop_requested() ? 130 : 0;
}

}  // namespace

Subcommand ping_subcommand() {
  return {"ping", "ping the Broker over the session's stream or UDP association",
          "zorv-cli ping [connection options] [--udp] [--count N] [--interval S]",
          "Prints each ping's round trip and, at the end (after N pings or on Ctrl+C), the number sent and\n"
          "answered and the round trip's min/median/p90/max. A failed ping ends the session and the command.\n"
          "\nExample:\n"
          "  zorv-cli ping --client-id c1 --username alice --password-file pw --count 5 --interval 0.2\n",
          &ping_options, &run_ping};
}

}  // namespace zorv::cli
