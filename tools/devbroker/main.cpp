// zorv-devbroker: a small ZORV Broker for trying the client and for end-to-end tests.
// Prints one line with the ports it listens on (and, with --demo, the demo credentials as a
// block and as one JSON line), then serves until SIGINT or SIGTERM and exits 0.
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "core/base/version.hpp"
#include "tools/devbroker/broker.hpp"
#include "tools/devbroker/demo.hpp"
#include "tools/devbroker/hub_store.hpp"
#include "tools/devbroker/log.hpp"

namespace {

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorv::devbroker;
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto command_line = parse_command_line(args);
  if (!command_line) {
    std::fprintf(stderr, "zorv-devbroker: %s\n(see zorv-devbroker --help)\n", command_line.error().text().c_str());
    return 2;
  }
  if (command_line->help) {
    print(usage_text());
    return 0;
  }
  if (command_line->version) {
    print("zorv-devbroker " + std::string(zorv::version()) + "\n");
    return 0;
  }

  boost::asio::io_context io(2);
  // Signals are taken over before anything is printed: a script that reads the ports and
  // stops the Broker at once must see a clean exit.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  auto broker = Broker::create(std::move(command_line->options), io);
  if (!broker) {
    std::fprintf(stderr, "zorv-devbroker: %s\n", broker.error().text().c_str());
    return 1;
  }
  Broker& b = **broker;
  const BrokerContext& ctx = b.context();

  std::optional<DemoFacts> demo;
  if (ctx.options.demo) {
    auto facts = set_up_demo(b);
    if (!facts) {
      std::fprintf(stderr, "zorv-devbroker: %s\n", facts.error().text().c_str());
      return 1;
    }
    demo = std::move(*facts);
    if (auto written = write_demo_json(b, *demo); !written) {
      std::fprintf(stderr, "zorv-devbroker: %s\n", written.error().text().c_str());
      remove_demo_files(*demo);
      return 1;
    }
  }

  std::string out = "listening host=" + ctx.options.host + " port=" + std::to_string(b.port()) +
                    " managementPort=" + std::to_string(b.management_port()) + "\n";
  if (demo) {
    out += demo_block(b, *demo);
    out += demo_json_line(b, *demo) + "\n";
  } else {
    if (ctx.aes_only_key) out += "AES-only Broker public key: " + ctx.aes_only_key->public_text + "\n";
    out += "management Broker public key: " + ctx.management_key.public_text + "\n";
  }
  print(out);

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  unsigned running = 2;
  signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    log_line(std::string("stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
    b.stop();
    std::lock_guard lk(mutex);
    stopping = true;
    changed.notify_all();
  });

  b.start();
  log_line("serving");

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < running; ++i) {
    threads.emplace_back([&] {
      io.run();
      std::lock_guard lk(mutex);
      --running;
      changed.notify_all();
    });
  }

  std::unique_lock lk(mutex);
  changed.wait(lk, [&] { return stopping || running == 0; });
  // Closing the listeners and sessions lets the threads run out of work; a task that does
  // not finish in time does not keep the process alive.
  const bool drained = changed.wait_for(lk, std::chrono::seconds(5), [&] { return running == 0; });
  lk.unlock();
  // Retained messages end with the process; their numbering and the workers' positions are
  // kept, so that clients resuming after a restart are told of what was lost.
  if (!ctx.options.db.empty()) {
    if (auto saved = save_hub_state(ctx.options.db, ctx.hub.state()); !saved) {
      std::fprintf(stderr, "zorv-devbroker: %s\n", saved.error().text().c_str());
    }
  }
  if (demo) remove_demo_files(*demo);
  if (!drained) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  for (auto& t : threads) t.join();
  return 0;
}
