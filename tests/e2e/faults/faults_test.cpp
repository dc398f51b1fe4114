// zorv-cli's sub and pub keep their delivery promises through network faults: the tests' fault
// relay sits between them and a real zorv-devbroker and cuts, silences or refuses their
// connections while they run.
//
// The long run behind the published figures is the first test with more lines and faults:
//   scripts/fault-soak.sh [BUILD_DIR]
// (ZORV_FAULT_LINES, ZORV_FAULT_MIN_FAULTS, ZORV_FAULT_MAX_FAULTS, ZORV_FAULT_SEED,
// ZORV_FAULT_PAUSE_MIN_MS and _MAX_MS, ZORV_FAULT_LIMIT_S).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "e2e/cli/tool_run.hpp"
#include "support/fault_relay.hpp"
#include "support/paths.hpp"

namespace zorv::cli::test {
namespace {

using namespace std::chrono_literals;
using devbroker::test::DevBroker;
using nlohmann::json;
using ::zorv::test::CutMode;
using ::zorv::test::FaultRelay;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::stol(v) : fallback;
}

// `connection` with its --port replaced.
Strings with_port(Strings connection, std::uint16_t port) {
  auto it = std::find(connection.begin(), connection.end(), "--port");
  if (it != connection.end() && it + 1 != connection.end()) *(it + 1) = std::to_string(port);
  return connection;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// "line 1\n" .. "line N\n" (every line unique, so that a line printed twice is seen).
std::string numbered_lines(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Watches a growing file and tells, for each fault, how long it took until the file grew
// again: the time from a cut to the next message printed.
class DeliveryWatch {
 public:
  explicit DeliveryWatch(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~DeliveryWatch() {
    done_ = true;
    thread_.join();
  }
  void fault() {
    std::lock_guard lk(mutex_);
    pending_.push_back(Clock::now());
  }
  std::vector<double> delays_ms() {
    std::lock_guard lk(mutex_);
    return delays_;
  }

 private:
  void run() {
    std::uintmax_t last = 0;
    while (!done_) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path_, ec);
      const auto now = Clock::now();
      if (!ec && size > last) {
        last = size;
        std::lock_guard lk(mutex_);
        for (auto t : pending_) delays_.push_back(std::chrono::duration<double, std::milli>(now - t).count());
        pending_.clear();
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  std::string path_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<Clock::time_point> pending_;
  std::vector<double> delays_;
  std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// Waits up to `limit` until `done` holds; false when the time passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// 20,000 lines (ZORV_FAULT_LINES) through pub --lines while sub prints them, both through the
// relay, which cuts every connection at seeded random moments every 0.3 to 1 s (at most
// ZORV_FAULT_MAX_FAULTS faults, 12 by default) and once silences them for longer than the
// keepalive.
TEST(CliFaults, PubAndSubThroughCutsAndABlackHolePrintEveryLineOnce) {
  const int lines = static_cast<int>(env_number("ZORV_FAULT_LINES", 20000));
  const long min_faults = env_number("ZORV_FAULT_MIN_FAULTS", 0);
  // Every cut costs both tools a reconnect with backoff: the default run stops cutting after a
  // dozen, so that it ends in well under a minute; the long run lifts the cap.
  const long max_faults = env_number("ZORV_FAULT_MAX_FAULTS", 12);
  const auto seed = static_cast<unsigned>(env_number("ZORV_FAULT_SEED", 24));
  const auto limit = std::chrono::seconds(env_number("ZORV_FAULT_LIMIT_S", 120));

  DevBroker broker({"--retention", "1000000"});
  TempDir dir;
  const Strings direct = demo_connection(broker.facts(), dir);
  FaultRelay relay(static_cast<std::uint16_t>(broker.facts()["port"].get<int>()));
  const Strings via = with_port(direct, relay.port());
  const std::string input = numbered_lines(1, lines);

  ToolProcess sub(Strings{"sub"} + via +
                      Strings{"--filter", "faults/t", "--worker", "printer", "--count", std::to_string(lines),
                              "--keepalive", "1"},
                  "");
  ASSERT_TRUE(sub.wait_for_err("zorv-cli: subscribed to", 20s)) << sub.err();
  ToolProcess pub(Strings{"pub"} + via + Strings{"--topic", "faults/t", "--lines", "--keepalive", "1"}, input);

  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> pause_ms(env_number("ZORV_FAULT_PAUSE_MIN_MS", 300),
                                               env_number("ZORV_FAULT_PAUSE_MAX_MS", 1000));
  std::size_t cuts = 0;
  bool black_hole_done = false;
  double black_hole_recovery_s = 0;
  {
    DeliveryWatch watch(sub.out_path());
    const auto deadline = Clock::now() + limit;
    // Faults while pub runs: once everything is published, sub only catches up.
    while (Clock::now() < deadline && !pub.poll() && static_cast<long>(cuts) + 1 < max_faults) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
      if (pub.poll() || sub.poll()) break;
      if (cuts == 1 && !black_hole_done) {
        // Silent, not closed: only the keepalive (sub) and the publish time limit (pub) can
        // tell. Held until sub has noticed and resumed on a new connection.
        const std::size_t before = occurrences(sub.err(), "zorv-cli: reconnected");
        const auto start = Clock::now();
        watch.fault();
        relay.black_hole_start();
        EXPECT_TRUE(eventually([&] { return occurrences(sub.err(), "zorv-cli: reconnected") > before; }, 45s))
            << "sub did not notice the silent connection:\n" << sub.err();
        black_hole_recovery_s = std::chrono::duration<double>(Clock::now() - start).count();
        relay.black_hole_end();
        black_hole_done = true;
        continue;
      }
      watch.fault();
      relay.cut_all(rng() % 2 == 0 ? CutMode::reset : CutMode::close);
      ++cuts;
    }
    const auto published = pub.finish(limit);
    EXPECT_EQ(published.status, 0) << published.err;
    const auto printed = sub.finish(60s);
    EXPECT_EQ(printed.status, 0) << printed.err;

    // Every line exactly once, in order.
    std::map<std::string, int> seen;
    std::istringstream in(printed.out);
    for (std::string line; std::getline(in, line);) ++seen[line];
    int lost = 0;
    int doubled = 0;
    for (int i = 1; i <= lines; ++i) {
      auto it = seen.find("line " + std::to_string(i));
      if (it == seen.end()) {
        ++lost;
      } else if (it->second > 1) {
        doubled += it->second - 1;
      }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_TRUE(printed.out == input) << "sub's output is not the published lines in order";
    EXPECT_TRUE(black_hole_done) << "everything was published before the black hole";
    EXPECT_GE(static_cast<long>(cuts) + (black_hole_done ? 1 : 0), min_faults);

    const auto delays = watch.delays_ms();
    const std::size_t reconnects_sub = occurrences(printed.err, "zorv-cli: reconnected");
    const std::size_t reconnects_pub = occurrences(published.err, "zorv-cli: reconnected");
    const auto stats = relay.stats();
    std::ostringstream figures;
    figures << "fault figures: lines=" << lines << " seed=" << seed << " faults=" << cuts + (black_hole_done ? 1 : 0)
            << " (cuts=" << cuts << ", black holes=" << (black_hole_done ? 1 : 0) << ", connections cut=" << stats.cut
            << ") reconnects: sub=" << reconnects_sub << " pub=" << reconnects_pub << " lost=" << lost
            << " doubled=" << doubled << " cut-to-next-delivery ms: median=" << percentile(delays, 0.5)
            << " worst=" << (delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end()))
            << " (black hole noticed and delivering again after " << black_hole_recovery_s << " s)";
    std::cout << figures.str() << std::endl;
    RecordProperty("figures", figures.str());
  }

  // The Broker stored each line once: a reader from the earliest message finds the lines,
  // then the line published after them, and nothing in between.
  auto end = run_tool(Strings{"pub"} + direct + Strings{"--topic", "faults/t", "--message", "end"});
  ASSERT_EQ(end.status, 0) << end.err;
  auto stored = run_tool(Strings{"sub"} + direct +
                             Strings{"--filter", "faults/t", "--from", "earliest", "--worker", "auditor", "--count",
                                     std::to_string(lines + 1)},
                         "", 60s);
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_TRUE(stored.out == input + "end\n") << "the Broker did not store each line exactly once";
}

class CliFaultsDemo : public ::testing::Test {
 protected:
  DevBroker broker;
  TempDir dir;
  Strings conn = demo_connection(broker.facts(), dir);

  Strings sub_args(const std::string& from, const std::string& worker) {
    return Strings{"sub"} + conn + Strings{"--filter", "faults/ack", "--from", from, "--worker", worker};
  }
};

// What sub did not print, it did not acknowledge: the next resume of the same worker gets it.
TEST_F(CliFaultsDemo, AResumeGetsEverythingCountAndCtrlCLeftUnprinted) {
  constexpr int kLines = 3000;  // within the demo Broker's retention of 4096 per topic
  const std::string input = numbered_lines(1, kLines);
  auto pub = run_tool(Strings{"pub"} + conn + Strings{"--topic", "faults/ack", "--lines"}, input, 120s);
  ASSERT_EQ(pub.status, 0) << pub.err;

  // --count N acknowledges exactly the N it printed.
  auto first = run_tool(sub_args("earliest", "counted") + Strings{"--count", "300"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out == numbered_lines(1, 300)) << first.out.substr(0, 200);
  auto rest = run_tool(sub_args("resume", "counted") + Strings{"--count", std::to_string(kLines - 300)}, "", 60s);
  ASSERT_EQ(rest.status, 0) << rest.err;
  EXPECT_TRUE(rest.out == numbered_lines(301, kLines)) << rest.out.substr(0, 200);

  // Ctrl+C while messages are queued: the ones not printed are delivered again.
  for (const int sig : {SIGINT, SIGTERM}) {
    const std::string worker = "interrupted-" + std::to_string(sig);
    ToolProcess interrupted(sub_args("earliest", worker), "");
    ASSERT_TRUE(eventually([&] { return !interrupted.out().empty(); }, 20s)) << interrupted.err();
    interrupted.signal(sig);
    auto stopped = interrupted.finish(20s);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    const std::size_t printed = line_count(stopped.out);
    ASSERT_TRUE(stopped.out.empty() || stopped.out.back() == '\n') << "a line was cut in half";
    if (printed == static_cast<std::size_t>(kLines)) {
      GTEST_SKIP() << "sub printed everything before the signal arrived";
    }
    auto resumed = run_tool(sub_args("resume", worker) + Strings{"--count", std::to_string(kLines - printed)}, "", 60s);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(stopped.out + resumed.out == input)
        << "signal " << sig << ": printed " << printed << ", then " << line_count(resumed.out);
  }
}

// A principal deleted while sub is cut off: the reconnect is refused for good, and sub ends
// with the guidance report instead of retrying for ever.
TEST_F(CliFaultsDemo, APrincipalDeletedDuringAnOutageEndsSubWithTheGuidance) {
  FaultRelay relay(static_cast<std::uint16_t>(broker.facts()["port"].get<int>()));
  ToolProcess sub(Strings{"sub"} + with_port(conn, relay.port()) + Strings{"--filter", "faults/gone"}, "");
  ASSERT_TRUE(sub.wait_for_err("zorv-cli: subscribed to", 20s)) << sub.err();

  relay.refuse_for(60s);
  relay.cut_all(CutMode::reset);
  ASSERT_TRUE(sub.wait_for_err("zorv-cli: connection lost", 20s)) << sub.err();
  auto deleted = run_tool(Strings{"principals", "delete", "--yes"} + demo_management(broker.facts()) +
                          Strings{"--client-id", broker.facts()["clientId"], "--username", broker.facts()["username"]});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  relay.refuse_for(0ms);

  auto ended = sub.finish(60s);
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_NE(ended.err.find("Target: 127.0.0.1:" + std::to_string(relay.port())), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("\nNext step: "), std::string::npos) << ended.err;
  EXPECT_EQ(ended.err.find(broker.facts()["password"].get<std::string>()), std::string::npos);
}

// zorv-devbroker with a store and an AES-only key file, restarted on the same files.
class StoredBroker {
 public:
  StoredBroker() { start(true); }
  ~StoredBroker() { stop(); }

  // The first start creates the demo principal; a restart serves the principals in the store.
  void start(bool demo) {
    ::zorv::test::ChildOptions options;
    options.argv = {::zorv::test::build_path("zorv-devbroker"), "--port", "0", "--management-port", "0",
                    "--encryption-required", "--db", dir_.path + "/broker.db", "--aes-key-file", dir_.path + "/aes.key"};
    if (demo) options.argv.insert(options.argv.end(), {"--demo", "--state-dir", dir_.path + "/demo"});
    options.stderr_file = dir_.path + "/broker.log";
    process_ = std::make_unique<::zorv::test::ChildProcess>(options);
    for (;;) {
      auto line = process_->read_line(20s);
      if (!line) throw std::runtime_error("zorv-devbroker did not start:\n" + ::zorv::test::file_text(dir_.path + "/broker.log"));
      if (demo && line->rfind("{", 0) == 0) {
        facts_ = json::parse(*line);
        port_ = facts_["port"].get<std::uint16_t>();
        return;
      }
      if (!demo && line->rfind("listening ", 0) == 0) {
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->find(" port=") + 6)));
        return;
      }
    }
  }
  void stop() {
    if (process_) {
      EXPECT_EQ(process_->stop(SIGTERM, 10s), 0);
    }
    process_.reset();
  }
  const json& demo_facts() const { return facts_; }
  std::uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  std::unique_ptr<::zorv::test::ChildProcess> process_;
  json facts_;
  std::uint16_t port_ = 0;
};

// sub rides out a restart of the Broker: it resumes, and what the Broker no longer holds
// arrives as a gap, never as silence.
TEST(CliFaults, SubRidesOutABrokerRestartAndReportsWhatWasLostAsAGap) {
  StoredBroker broker;
  TempDir dir;
  const Strings direct = demo_connection(broker.demo_facts(), dir) +
                         Strings{"--pin", broker.demo_facts()["aesOnlyBrokerPublicKey"].get<std::string>()};
  FaultRelay relay(broker.port());
  ToolProcess sub(Strings{"sub"} + with_port(direct, relay.port()) +
                      Strings{"--filter", "faults/r", "--worker", "survivor", "--count", "7", "--keepalive", "1"},
                  "");
  ASSERT_TRUE(sub.wait_for_err("zorv-cli: subscribed to", 20s)) << sub.err();
  auto publish = [&](int first, int last, std::uint16_t port) {
    auto p = run_tool(Strings{"pub"} + with_port(direct, port) + Strings{"--topic", "faults/r", "--lines"},
                      numbered_lines(first, last));
    ASSERT_EQ(p.status, 0) << p.err;
  };
  publish(1, 5, broker.port());
  ASSERT_TRUE(eventually([&] { return line_count(sub.out()) == 5; }, 20s)) << sub.out() << sub.err();

  // Lines 6..8 are stored while sub's connection is silent, and are gone with the restart.
  relay.black_hole_start();
  publish(6, 8, broker.port());
  broker.stop();
  broker.start(false);
  relay.retarget(broker.port());
  relay.black_hole_end();
  ASSERT_TRUE(sub.wait_for_err("zorv-cli: reconnected", 30s)) << sub.err();
  publish(9, 10, broker.port());

  auto ended = sub.finish(30s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, numbered_lines(1, 5) + numbered_lines(9, 10));
  EXPECT_NE(ended.err.find("zorv-cli: faults/r: Retention gap: earliest=9, latest=8"), std::string::npos) << ended.err;
}

}  // namespace
}  // namespace zorv::cli::test
