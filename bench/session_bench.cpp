// Loopback benchmarks of the Broker session, the client in this process and a lean Broker
// (lean_broker.hpp) in a child process (so that the client's memory is its own):
//
//  1. inbound: the Broker writes N MESSAGE records as fast as the socket takes them to a client
//     that subscribed; the client reads each, records its event and answers MSG_ACK. Reported:
//     messages per second until the last MSG_ACK reached the Broker, the client's CPU per
//     message and its peak resident memory (VmHWM) after each N, plain and protected
//     (AES-only); then the same for a bare framing-and-ack loop (bare_inbound.hpp) in the
//     same run, and the client's figures as multiples of the bare loop's.
//  2. zorv-cli sub: the same stream (plain, N2 messages) to `zorv-cli sub` writing to /dev/null
//     in the payload and the json format; its rate and CPU (of its process) beside the bare
//     loop's. Needs zorv-cli: ZORV_BENCH_CLI, else the build directory's (next to bench/).
//  3. round trip: sequential acknowledged publishes against a bare TCP request/response of the
//     same sizes on the same loopback, in the same run, in interleaved rounds (medians).
//
// Usage: zorv_bench_session [N1 N2 [ROUND_TRIPS]]   (defaults 100000 1000000 5000; 0 skips a part)
// ZORV_BENCH_NO_PIN=1 leaves both processes free to run on any CPU; ZORV_BENCH_INBOUND=plain
// (or =protected) measures only that inbound part, for a profile of it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "bare_inbound.hpp"
#include "core/base/quantile.hpp"
#include "lean_broker.hpp"
#include "support/scripted_broker.hpp"
#include "support/session_client.hpp"

namespace {

using namespace zorv;
using namespace zorv::test;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr std::size_t kRequestBytes = 170;  // about one PUBLISH of the round-trip benchmark
constexpr std::size_t kAnswerBytes = 40;    // about one PUB_ACK

// --- the child: the scripted Broker and a bare request/response server ---------------------

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void write_line(int fd, const std::string& line) {
  std::string data = line + "\n";
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::exit(3);
}

// Answers every kRequestBytes with kAnswerBytes, one connection after another.
void bare_server(tcp::acceptor& acceptor) {
  for (;;) {
    error_code ec;
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket, ec);
    if (ec) return;
    socket.set_option(tcp::no_delay(true));
    std::vector<char> request(kRequestBytes), answer(kAnswerBytes, 'a');
    while (asio::read(socket, asio::buffer(request), ec) == kRequestBytes && !ec) {
      asio::write(socket, asio::buffer(answer), ec);
      if (ec) break;
    }
  }
}

[[noreturn]] void broker_process(int in, int out) {
  bench::LeanBroker broker;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  std::thread bare([&] { bare_server(acceptor); });
  bare.detach();
  write_line(out, std::to_string(broker.port()) + " " + std::to_string(acceptor.local_endpoint().port()) + " " +
                      broker.static_public_key());
  for (;;) {
    std::istringstream command(read_line(in));
    std::string verb;
    command >> verb;
    if (verb == "plain" || verb == "aes") {
      broker.set_aes_only(verb == "aes");
      write_line(out, "ok");
    } else if (verb == "blast") {
      std::size_t n = 0;
      command >> n;
      const auto start = Clock::now();
      const bool all = broker.blast(n, std::chrono::seconds(600));
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      write_line(out, (all ? "done " : "short ") + std::to_string(ns));
    } else {
      const std::string errors = broker.errors();
      if (!errors.empty()) std::fprintf(stderr, "Broker: %s", errors.c_str());
      std::_Exit(errors.empty() ? 0 : 4);
    }
  }
}

// --- the parent: the client ---------------------------------------------------------------------

// What this process (all its threads) has used so far: on a shared machine the client's work
// per message says more than the wall clock alone.
struct Usage {
  double cpu_us = 0;    // user + system
  double sys_us = 0;    // of which in the kernel
  double switches = 0;  // context switches, voluntary and involuntary
  double faults = 0;    // page faults, minor and major
  Usage per(double n) const { return {cpu_us / n, sys_us / n, switches / n, faults / n}; }
  Usage operator-(const Usage& o) const {
    return {cpu_us - o.cpu_us, sys_us - o.sys_us, switches - o.switches, faults - o.faults};
  }
};
Usage usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double sys = u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
  return {u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + sys, sys, static_cast<double>(u.ru_nvcsw + u.ru_nivcsw),
          static_cast<double>(u.ru_minflt + u.ru_majflt)};
}

// Restricts this process (and the threads it starts later) to one CPU; false when the
// machine has fewer than two.
bool pin_to_cpu(int cpu) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

long vm_hwm_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void require(const CommandResult& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().text().c_str());
    std::exit(2);
  }
}

struct Child {
  int to = -1;
  int from = -1;
  pid_t pid = -1;
  std::uint16_t broker_port = 0;
  std::uint16_t bare_port = 0;
  std::string key;
};

void connect_session(SessionClient& client, Child& child, bool protect) {
  write_line(child.to, protect ? "aes" : "plain");
  (void)read_line(child.from);  // the Broker has taken the new policy
  json settings = settings_for(child.broker_port);
  if (protect) settings["aesOnlyBrokerPublicKey"] = child.key;
  require(client.call("connect", connect_args(settings)), "connect");
  require(client.call("subscribe", json{{"filter", "bench/#"}, {"from", "latest"}, {"workerId", "bench"}}),
          "subscribe");
}

struct InboundFigure {
  double msg_per_s = 0;
  double cpu_us = 0;  // client CPU per message
};

// One blast of n messages to the Broker's newest connection, measured from this process.
InboundFigure blast(Child& child, const char* who, bool protect, std::size_t n) {
  const auto start = Clock::now();
  const Usage before = usage();
  write_line(child.to, "blast " + std::to_string(n));
  std::istringstream answer(read_line(child.from));
  std::string verdict;
  answer >> verdict;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage per_message = (usage() - before).per(static_cast<double>(n));
  std::printf("inbound %-5s %-9s N=%-8zu %8.3f s  %9.0f msg/s  client CPU %5.2f us/msg (%4.2f in the kernel)  "
              "client VmHWM %6ld kB%s\n",
              who, protect ? "protected" : "plain", n, seconds, static_cast<double>(n) / seconds, per_message.cpu_us,
              per_message.sys_us, vm_hwm_kb(), verdict == "done" ? "" : "  (INCOMPLETE)");
  return {static_cast<double>(n) / seconds, per_message.cpu_us};
}

// The client, then the bare framing-and-ack loop against the same Broker, for each N; each
// client figure is also given as a multiple of the bare loop's. Answers the bare loop's
// figures.
std::vector<InboundFigure> inbound(Child& child, bool protect, std::size_t n1, std::size_t n2) {
  std::vector<InboundFigure> client_figures, bare_figures;
  std::vector<std::size_t> sizes;
  for (std::size_t n : {n1, n2}) {
    if (n > 0) sizes.push_back(n);  // 0 skips that size
  }
  {
    SessionClient client;
    connect_session(client, child, protect);
    for (std::size_t n : sizes) client_figures.push_back(blast(child, "zorv", protect, n));
    client.call("disconnect");
  }
  {
    write_line(child.to, protect ? "aes" : "plain");
    (void)read_line(child.from);
    bench::BareInbound bare(child.broker_port, protect, child.key);
    bare.start();
    for (std::size_t n : sizes) bare_figures.push_back(blast(child, "bare", protect, n));
  }
  for (std::size_t i = 0; i < client_figures.size(); ++i) {
    std::printf("inbound ratio %-9s N=%-8zu client CPU per message %.2fx the bare loop's, rate %.2fx of it\n",
                protect ? "protected" : "plain", sizes[i], client_figures[i].cpu_us / bare_figures[i].cpu_us,
                client_figures[i].msg_per_s / bare_figures[i].msg_per_s);
  }
  return bare_figures;
}

// --- zorv-cli sub as its user runs it -------------------------------------------------------

std::string cli_path(const char* argv0) {
  if (const char* given = std::getenv("ZORV_BENCH_CLI")) return given;
  std::string self = argv0;
  const auto slash = self.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/../zorv-cli";
}

// CPU time (user + system) of a process so far, in microseconds.
double process_cpu_us(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `zorv-cli sub --format FORMAT > /dev/null` against the plain Broker, N messages.
void cli_inbound(Child& child, const std::string& cli, const char* format, std::size_t n, const InboundFigure& bare) {
  write_line(child.to, "plain");
  (void)read_line(child.from);
  char password_file[] = "/tmp/zorv-bench-password-XXXXXX";
  const int fd = mkstemp(password_file);
  if (fd < 0 || ::write(fd, "secret-1\n", 9) != 9) std::exit(2);
  close(fd);
  int err[2];
  if (pipe(err) != 0) std::exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  const std::string port = std::to_string(child.broker_port);
  std::vector<std::string> args = {cli,          "sub", "-H", "127.0.0.1", "-p", port, "-i", "client-1", "-u",
                                   "user-1",     "--password-file", password_file, "-t", "bench/#", "--format",
                                   format,       "--no-reconnect", "--keepalive", "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s; zorv-cli sub not measured\n", cli.c_str());
    unlink(password_file);
    return;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  // Ready once it says it has subscribed.
  std::string said;
  char c;
  while (said.find("subscribed to") == std::string::npos && ::read(err[0], &c, 1) == 1) said += c;
  unlink(password_file);
  if (said.find("subscribed to") == std::string::npos) {
    std::fprintf(stderr, "zorv-cli sub did not subscribe: %s\n", said.c_str());
    waitpid(pid, nullptr, 0);
    close(err[0]);
    return;
  }
  const double cpu_before = process_cpu_us(pid);
  const auto start = Clock::now();
  write_line(child.to, "blast " + std::to_string(n));
  std::istringstream answer(read_line(child.from));
  std::string verdict;
  answer >> verdict;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_us = (process_cpu_us(pid) - cpu_before) / static_cast<double>(n);
  const double rate = static_cast<double>(n) / seconds;
  std::printf("inbound sub   %-7s   N=%-8zu %8.3f s  %9.0f msg/s  zorv-cli CPU %5.2f us/msg (%3.0f%% of a core)  "
              "%.2fx the bare loop's CPU, rate %.2fx of it%s\n",
              format, n, seconds, rate, cpu_us, cpu_us * rate / 1e4, cpu_us / bare.cpu_us, rate / bare.msg_per_s,
              verdict == "done" ? "" : "  (INCOMPLETE)");
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  close(err[0]);
}

// Runs `count` sequential exchanges (after a tenth as warm-up) in one coroutine on the client's
// runtime; returns the mean time of one in microseconds, and the time of each.
struct Timing {
  double wall_us;  // per exchange
  Usage client;    // per exchange
  std::vector<double> each_us;
};

template <class Exchange>
Timing timed_loop(asio::any_io_executor ex, int count, Exchange exchange) {
  std::promise<Timing> result;
  auto loop = [&]() -> awaitable<void> {
    for (int i = 0; i < count / 10; ++i) co_await exchange(i);
    const auto start = Clock::now();
    const Usage before = usage();
    std::vector<double> each(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const auto begun = Clock::now();
      co_await exchange(i);
      each[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::micro>(Clock::now() - begun).count();
    }
    result.set_value(Timing{std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count,
                            (usage() - before).per(count), std::move(each)});
  };
  asio::co_spawn(ex, loop(), asio::detached);
  return result.get_future().get();
}

// Built outside coroutines (GCC 12 mishandles initializer lists inside coroutine frames) and
// member by member, as the bridge's JSON reader builds a command's arguments: the library's
// initializer-list constructor copies every value once more and cost the loop ~3k instructions.
json publish_args(const std::string& payload) {
  json args = json::object();
  args["topic"] = "t";
  args["payload"] = payload;
  return args;
}

// Sequential acknowledged publishes through the command table.
Timing publish_round_trips(SessionClient& client, int count) {
  const std::string payload(64, 'p');
  AppHandle app = client.app();
  return timed_loop(client.executor(), count, [&](int i) -> awaitable<void> {
    auto r = co_await dispatch(app, "publish_utf8", publish_args(payload + std::to_string(i)));
    require(r, "publish");
  });
}

// The same loopback and a runtime of the same shape, one request of a PUBLISH's size and one
// answer of a PUB_ACK's size per exchange, without ZORV.
Timing bare_round_trips(Runtime& runtime, tcp::socket& socket, int count) {
  std::vector<char> request(kRequestBytes, 'r'), answer(kAnswerBytes);
  return timed_loop(runtime.executor(), count, [&](int) -> awaitable<void> {
    co_await asio::async_write(socket, asio::buffer(request), use_nothrow);
    co_await asio::async_read(socket, asio::buffer(answer), use_nothrow);
  });
}

// The p-th percentile (0-100) by nearest rank.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return quantile(v, p / 100.0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The three kinds of exchange in interleaved rounds, each round in a rotated order, so that a
// change in the machine's state (this VM's wake-up latency drifts by 2x within a minute) falls
// on all three alike; reported are the medians over the rounds.
void round_trips(Child& child, int trips) {
  constexpr int kRounds = 10;
  const int per_round = std::max(trips / kRounds, 50);
  Runtime runtime(2);
  tcp::socket socket(runtime.context());
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), child.bare_port));
  socket.set_option(tcp::no_delay(true));
  SessionClient plain, protect;
  connect_session(plain, child, false);
  connect_session(protect, child, true);

  const char* names[3] = {"bare TCP         ", "publish plain    ", "publish protected"};
  std::vector<Timing> rounds[3];
  std::vector<double> ratio[3], each[3];
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      const int kind = (round + k) % 3;
      rounds[kind].push_back(kind == 0   ? bare_round_trips(runtime, socket, per_round)
                             : kind == 1 ? publish_round_trips(plain, per_round)
                                         : publish_round_trips(protect, per_round));
    }
    for (int kind = 0; kind < 3; ++kind) {
      const Timing& t = rounds[kind].back();
      each[kind].insert(each[kind].end(), t.each_us.begin(), t.each_us.end());
      ratio[kind].push_back(t.wall_us / rounds[0].back().wall_us);
    }
  }
  // The median over the rounds of one figure of a kind.
  const auto over_rounds = [&](int kind, auto figure) {
    std::vector<double> v;
    for (const Timing& t : rounds[kind]) v.push_back(figure(t));
    return median(std::move(v));
  };
  const auto wall = [](const Timing& t) { return t.wall_us; };
  for (int kind = 0; kind < 3; ++kind) {
    const auto [lo, hi] = std::minmax_element(ratio[kind].begin(), ratio[kind].end());
    std::printf("round trip   %s %6.1f us  client CPU %5.1f us (%4.1f in the kernel)  %3.1f switches %5.2f faults", names[kind],
                over_rounds(kind, wall), over_rounds(kind, [](const Timing& t) { return t.client.cpu_us; }),
                over_rounds(kind, [](const Timing& t) { return t.client.sys_us; }),
                over_rounds(kind, [](const Timing& t) { return t.client.switches; }),
                over_rounds(kind, [](const Timing& t) { return t.client.faults; }));
    if (kind > 0)
      std::printf("  %.2fx bare (median of %d rounds of %d; rounds %.2f-%.2fx)",
                  over_rounds(kind, wall) / over_rounds(0, wall), kRounds, per_round, *lo, *hi);
    std::printf("\n");
  }
  // The same exchanges one by one: the mean above carries the machine's slow wake-ups, the
  // percentiles show the usual exchange and the tail apart.
  const double p50_bare = percentile(each[0], 50);
  for (int kind = 0; kind < 3; ++kind) {
    const double p50 = percentile(each[kind], 50);
    std::printf("each exchange %s p50 %6.1f us  p90 %6.1f us", names[kind], p50, percentile(each[kind], 90));
    if (kind > 0) std::printf("  p50 %.2fx bare", p50 / p50_bare);
    std::printf("\n");
  }
  plain.call("disconnect");
  protect.call("disconnect");
  runtime.stop();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n1 = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::size_t n2 = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  const int trips = argc > 3 ? std::atoi(argv[3]) : 5000;

  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  Child child;
  child.pid = fork();  // before any thread exists in this process
  // With two or more CPUs the client gets one core and the Broker another, so that the
  // figures are those of the client on one core rather than of two processes sharing two.
  const bool pinned = std::getenv("ZORV_BENCH_NO_PIN") == nullptr && pin_to_cpu(child.pid == 0 ? 1 : 0);
  if (child.pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    broker_process(to_child[0], from_child[1]);
  }
  close(to_child[0]);
  close(from_child[1]);
  child.to = to_child[1];
  child.from = from_child[0];
  std::istringstream hello(read_line(child.from));
  hello >> child.broker_port >> child.bare_port >> child.key;

  std::printf("client VmHWM before any session: %ld kB%s\n", vm_hwm_kb(),
              pinned ? " (client on CPU 0, Broker on CPU 1)" : "");
  // ZORV_BENCH_INBOUND=plain or =protected runs only that inbound part (for a profile of it).
  const std::string only = std::getenv("ZORV_BENCH_INBOUND") != nullptr ? std::getenv("ZORV_BENCH_INBOUND") : "";
  if (n1 > 0) {
    std::vector<InboundFigure> bare;
    if (only != "protected") bare = inbound(child, false, n1, n2);
    if (only != "plain") inbound(child, true, n1, n2);
    const std::string cli = cli_path(argv[0]);
    if (n2 == 0) {
      std::printf("inbound sub: N2 is 0; zorv-cli sub not measured\n");
    } else if (bare.empty()) {
      std::printf("inbound sub: compared with the plain bare loop, which did not run; zorv-cli sub not measured\n");
    } else if (access(cli.c_str(), X_OK) == 0) {
      for (const char* format : {"payload", "json"}) cli_inbound(child, cli, format, n2, bare.back());
    } else {
      std::printf("inbound sub: %s not found; zorv-cli sub not measured\n", cli.c_str());
    }
  }
  if (trips > 0) {
    round_trips(child, trips);
  }

  write_line(child.to, "quit");
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the Broker reported protocol errors\n");
    return 1;
  }
  return 0;
}
