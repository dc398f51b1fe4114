// zorv-cli bench pub|sub: publish or receive N messages and report rates and round trips.
#include <atomic>
#include <cstdio>
#include <deque>
#include <thread>

#include "core/session/commands.hpp"
#include "core/session/observer.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/session.hpp"
#include "tools/cli/stats.hpp"

namespace zorv::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Measures publishing and receiving over real sessions and prints a summary as text or JSON. For
// publishing, each publisher is a coroutine with its own session that records its round trips,
// while the main thread waits on one future per publisher and then merges the results. For
// receiving, the main thread takes batches from an observer until it has enough messages, the
// session ends or a stop is requested. In both, an atomic counter links the work to the progress
// thread. The table at the end ties each subcommand to its options and its run function.
po::options_description bench_options(bool publishing) {
  po::options_description d("Benchmark options");
  d.add_options()
      ("topic,t", po::value<std::string>()->required()->value_name("T"), "topic to publish to or subscribe to (required)")
      ("messages", po::value<std::string>()->default_value("10000")->value_name("N"), "number of messages");
  if (publishing) {
    d.add_options()
        ("size", po::value<std::string>()->default_value("64")->value_name("BYTES"), "payload size in bytes")
        ("publishers", po::value<std::string>()->default_value("1")->value_name("K"),
         "concurrent publishers, each with its own session of the same principal");
  }
  d.add_options()("json", po::bool_switch(), "print the summary as one JSON object");
  d.add(connection_options()).add(common_options());
  return d;
}
po::options_description bench_pub_options() { return bench_options(true); }
po::options_description bench_sub_options() { return bench_options(false); }

// Prints "\r<text>" on standard error every half second while `done` is false, on a terminal.
class Progress {
 public:
  template <class F>
  explicit Progress(F line) {
    // Without a terminal no thread is started, and stop() then has nothing to join.
    if (!stderr_is_terminal()) return;
    thread_ = std::thread([this, line] {
      while (!done_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Checked again after the sleep, so that no further progress line is printed once stop()
        // has been called.
        if (done_.load()) break;
        std::fprintf(stderr, "\r%s   ", line().c_str());
        std::fflush(stderr);
      }
      // Clears the progress line so that later output starts on an empty one.
      std::fputs("\r\033[K", stderr);
    });
  }
  ~Progress() { stop(); }
  void stop() {
    done_ = true;
    // May wait for the rest of a half-second sleep. After the join the thread is no longer
    // joinable, so the destructor can call stop() again.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Result of one publisher, written only by its coroutine and read after that coroutine's future is
// ready.
struct PublisherRun {
  std::vector<double> round_trips;  // ms
  std::optional<std::string> failure;
};

// Publishes one message at a time, so each round trip covers a single publish. The first failure
// is stored and ends this publisher; the others carry on. `run` and `progress` are references and
// must outlive the coroutine.
awaitable<void> publish_many(AppHandle app, std::string topic, std::string payload, std::uint64_t n,
                             PublisherRun& run, std::atomic<std::uint64_t>& progress) {
  run.round_trips.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto start = SteadyClock::now();
    auto published = co_await publish_utf8(app, topic, payload);
    if (!published) {
      run.failure = published.error().text();
      co_return;
    }
    run.round_trips.push_back(millis(SteadyClock::now() - start));
    // Relaxed order is enough, because the counter is only shown as progress and guards no other
    // data.
    progress.fetch_add(1, std::memory_order_relaxed);
  }
}

int run_bench_pub(const po::variables_map& vm) {
  const std::string topic = text_value(vm, "topic");
  const std::uint64_t messages = whole_number(vm, "messages", 1, 1000000000);
  const std::uint64_t size = whole_number(vm, "size", 0, 65536);
  const std::uint64_t publishers = whole_number(vm, "publishers", 1, 256);
  auto options = read_connection_options(vm);

  install_stop_signals();
  Runtime runtime(2);
  std::vector<AppHandle> apps;
  // Sessions are connected one after another before the clock starts, so connecting is not part of
  // the measured time.
  for (std::uint64_t i = 0; i < publishers; ++i) {
    auto app = make_app_state(runtime.executor());
    connect_or_fail(runtime, app, options);
    apps.push_back(std::move(app));
  }
  const std::string payload(size, 'x');
  // Sized once and never grown, because the coroutines hold references to its elements.
  std::vector<PublisherRun> runs(publishers);
  std::atomic<std::uint64_t> done{0};
  std::vector<std::future<void>> waits;
  const auto start = SteadyClock::now();
  for (std::uint64_t i = 0; i < publishers; ++i) {
    // The remainder goes one each to the first publishers: 10 messages over 3 publishers give 4, 3
    // and 3. With fewer messages than publishers, some get a share of 0 and finish at once.
    const std::uint64_t share = messages / publishers + (i < messages % publishers ? 1 : 0);
    // Turns the end of the coroutine into a future the main thread can wait on. The completion
    // handler shares ownership of the promise, and an exception passed on here is thrown again by
    // get().
    auto promise = std::make_shared<std::promise<void>>();
    waits.push_back(promise->get_future());
    asio::co_spawn(runtime.executor(), publish_many(apps[i], topic, payload, share, runs[i], done),
                   [promise](std::exception_ptr e) {
                     if (e) {
                       promise->set_exception(e);
                     } else {
                       promise->set_value();
                     }
                   });
  }
  {
    Progress progress([&] { return "published " + std::to_string(done.load()) + "/" + std::to_string(messages); });
    for (auto& w : waits) {
      // Waits in steps of 100 ms so that a stop request is noticed while publishing. The process
      // then ends at once, with no summary and no disconnect.
      while (w.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (stop_requested()) std::_Exit(130);
      }
      w.get();
    }
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  // Sessions are closed while the runtime still runs, and before a stored failure is thrown below.
  for (auto& app : apps) disconnect(runtime, app);
  runtime.stop();

  std::vector<double> all;
  for (auto& r : runs) {
    // One failed publisher fails the whole command. Past this loop `all` therefore holds one round
    // trip per requested message, at least one, which front() and back() below rely on.
    if (r.failure) throw CommandFailure(*r.failure);
    all.insert(all.end(), r.round_trips.begin(), r.round_trips.end());
  }
  // The minimum and maximum are read from the two ends, so the values must be in order.
  std::sort(all.begin(), all.end());
  const double rate = static_cast<double>(all.size()) / seconds;
  if (flag(vm, "json")) {
    ordered_json j = ordered_json::object();
    j["messages"] = all.size();
    j["size"] = size;
    j["publishers"] = publishers;
    j["seconds"] = seconds;
    j["messagesPerSecond"] = rate;
    j["roundTripMs"] = {{"min", all.front()},
                        {"p50", quantile(all, 0.5)},
                        {"p90", quantile(all, 0.9)},
                        {"p99", quantile(all, 0.99)},
                        {"max", all.back()}};
    std::printf("%s\n", j.dump().c_str());
  } else {
    std::printf("bench pub: %zu messages of %llu bytes, %llu publisher%s, %.2f s: %.0f msg/s; "
                "round trip min/p50/p90/p99/max = %s/%s/%s/%s/%s ms\n",
                all.size(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(publishers),
                publishers == 1 ? "" : "s", seconds, rate, fixed3(all.front()).c_str(),
                fixed3(quantile(all, 0.5)).c_str(), fixed3(quantile(all, 0.9)).c_str(),
                fixed3(quantile(all, 0.99)).c_str(), fixed3(all.back()).c_str());
  }
  return 0;
}

int run_bench_sub(const po::variables_map& vm) {
  const std::string topic = text_value(vm, "topic");
  const std::uint64_t messages = whole_number(vm, "messages", 1, UINT64_MAX);
  auto options = read_connection_options(vm);

  install_stop_signals();
  Runtime runtime(2);
  auto app = make_app_state(runtime.executor());
  auto observer = subscribe_observed(runtime, app, options, {topic, "latest", options.settings.client_id});
  std::fprintf(stderr, "zorv-cli: subscribed to %s, waiting for %llu messages\n", topic.c_str(),
               static_cast<unsigned long long>(messages));

  // Atomic because the progress thread reads it while this loop counts; the other totals are used
  // by this thread alone.
  std::atomic<std::uint64_t> received{0};
  std::uint64_t bytes = 0;
  std::optional<SteadyClock::time_point> first;
  SteadyClock::time_point last{};
  std::optional<std::string> ended;
  std::deque<ObservedEvent> batch;
  {
    Progress progress([&] { return "received " + std::to_string(received.load()) + "/" + std::to_string(messages); });
    while (!stop_requested() && !ended && received.load() < messages) {
      // The 200 ms limit lets the loop look for a stop request on a quiet topic. A timeout returns
      // true with an empty batch; false means the feed has ended.
      if (!observer->take(batch, std::chrono::milliseconds(200))) break;
      // One time is taken per batch, so messages that arrive together share it.
      const auto now = SteadyClock::now();
      for (auto& e : batch) {
        if (e.kind == "message") {
          // A batch can run past the goal: with 8 of 10 received and 4 more waiting, only 2 are
          // counted.
          if (received.load() >= messages) break;
          if (!first) first = now;
          last = now;
          bytes += e.payload.size();
          received.fetch_add(1, std::memory_order_relaxed);
        } else if (e.kind == "disconnected") {
          ended = e.detail.str();
          break;
        }
      }
      // take() appends, so without this the same events would be counted again.
      batch.clear();
    }
  }
  end_observed(runtime, app, *observer, ended);
  const std::uint64_t n = received.load();
  const double seconds = first ? std::chrono::duration<double>(last - *first).count() : 0;
  // The time runs from the first message to the last, which spans n - 1 gaps: 101 messages in 2 s
  // give 50 msg/s. With no message, or all in one batch, the time is 0 and so is the rate; the
  // check also keeps n - 1 from wrapping when n is 0.
  const double rate = seconds > 0 ? static_cast<double>(n - 1) / seconds : 0;
  const double byte_rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  if (flag(vm, "json")) {
    ordered_json j = ordered_json::object();
    j["messages"] = n;
    j["bytes"] = bytes;
    j["seconds"] = seconds;
    j["messagesPerSecond"] = rate;
    j["bytesPerSecond"] = byte_rate;
    std::printf("%s\n", j.dump().c_str());
  } else {
    std::printf("bench sub: %llu messages, %llu bytes in %.2f s: %.0f msg/s, %.0f bytes/s\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(bytes), seconds, rate, byte_rate);
  }
  // A stop request still prints the summary, and gives 130 only if it came before all the messages
  // were received.
  return stop_requested() && n < messages ? 130 : 0;
}

}  // namespace

// Each entry holds the name, a summary, the usage line, the long help, and pointers to the
// functions that build the options and run the command.
std::vector<Subcommand> bench_subcommands() {
  return {
      {"bench pub", "publish N messages and report messages/s and acknowledged round trips",
       "zorv-cli bench pub [connection options] --topic T [--messages N] [--size BYTES] [--publishers K] [--json]",
       "Each publisher has its own session and publishes its share one after another, each waiting for\n"
       "its acknowledgement. Prints messages/s and the round trip's min/p50/p90/p99/max; a progress line\n"
       "goes to standard error on a terminal.\n"
       "Example:\n"
       "  zorv-cli bench pub --client-id b --username alice --password-file pw --topic bench --messages 20000\n",
       &bench_pub_options, &run_bench_pub},
      {"bench sub", "receive N messages and report messages/s and bytes/s",
       "zorv-cli bench sub [connection options] --topic T [--messages N] [--json]",
       "Subscribes from the latest message and measures from the first to the Nth delivered message.\n"
       "Example:\n"
       "  zorv-cli bench sub --client-id s --username alice --password-file pw --topic bench --messages 20000\n",
       &bench_sub_options, &run_bench_sub},
  };
}

}  // namespace zorv::cli
