/*
 * Replaces lost Broker sessions and probes silent ones. SessionEndWatch runs a thread that ends a
 * session once its "disconnected" event arrives, so that commands waiting on it fail early.
 * reconnect() then repeats a delay, a connection attempt and the caller's restore step until both
 * succeed, with worth_retrying() deciding which errors allow another round. Keepalive measures the
 * time since heard() was last called and pings either in the background through tick() or blocking
 * through ping_and_wait(); a failed ping ends the session.
 */
#include "tools/cli/reconnect.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/base/text.hpp"
#include "core/session/commands.hpp"
#include "core/session/connection.hpp"

namespace zorv::cli {

po::options_description delivery_options(const char* keepalive_help) {
  po::options_description d("Delivery options");
  d.add_options()
      ("no-reconnect", po::bool_switch(), "end with status 1 when the session is lost instead of reconnecting")
      ("keepalive", po::value<std::string>()->default_value("30")->value_name("SECONDS"), keepalive_help);
  return d;
}

DeliveryOptions read_delivery_options(const po::variables_map& vm) {
  DeliveryOptions o;
  o.reconnect = !flag(vm, "no-reconnect");
  // 0 is accepted and turns pings off, see Keepalive::due_in().
  o.keepalive = seconds_value(vm, "keepalive", 0, 86400);
  return o;
}

bool worth_retrying(const Error& error) {
  return error.kind() == ErrorKind::connection_lost || error.kind() == ErrorKind::timed_out;
}

Backoff::Backoff() : random_(std::random_device{}()) {}

double Backoff::next() {
  // Attempts 0 to 4 give 0.5, 1, 2, 4 and 8 s; from attempt 5 on, 0.5 * 32 = 16 is cut to 10.
  // Capping the exponent also keeps the shift in range however long an outage lasts.
  const double nominal = std::min(10.0, 0.5 * static_cast<double>(1u << std::min(attempt_, 5u)));
  ++attempt_;
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  // The second cap holds after the jitter too, so a nominal 10 s becomes 8 to 10 s, never 12.
  return std::min(10.0, nominal * jitter(random_));
}

// Sleeps in slices of at most 50 ms so that a stop request is noticed quickly; false means
// stopped, even when the time was already up.
bool pause_unless_stopped(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
  while (!stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

std::string connect_failure_reason(const std::string& report) {
  // The report's third line; an error that is not a report is its own reason.
  static constexpr std::string_view kDetails = "\nDetails: ";
  const auto at = report.find(kDetails);
  if (at == std::string::npos) return report;
  const auto start = at + kDetails.size();
  // Without a further newline, find() gives npos and the huge count makes substr() run to the end
  // of the report.
  return report.substr(start, report.find('\n', start) - start);
}

std::string lost_reason(const std::string& detail) {
  static constexpr std::string_view kPrefix = "Connection ended: ";
  return detail.rfind(kPrefix, 0) == 0 ? detail.substr(kPrefix.size()) : detail;
}

void release_session(const ObservedEvent& disconnected) {
  // The event holds the session weakly: one that is already gone needs no ending.
  if (auto session = disconnected.session.lock())
    session->end_session(Error(lost_reason(disconnected.detail.str()), ErrorKind::connection_lost));
}

SessionEndWatch::SessionEndWatch(Runtime& runtime, const AppHandle& app) : observer_(std::make_shared<EventObserver>()) {
  block_on(runtime, set_event_observer(app, observer_));
  // The thread captures its own shared pointer to the observer, not `this`.
  thread_ = std::thread([observer = observer_] {
    std::deque<ObservedEvent> events;
    while (observer->take(events, std::chrono::milliseconds(500))) {
      for (const auto& e : events) {
        if (e.kind == "disconnected") release_session(e);
      }
      events.clear();
    }
  });
}

SessionEndWatch::~SessionEndWatch() {
  // Closing comes before the join, which waits for the thread's take() loop to finish.
  observer_->close();
  thread_.join();
}

namespace {

awaitable<void> end_installed_session(AppHandle app, Error reason) {
  // A session that could not be restored is ended, so that its reader stops and the next
  // attempt starts from nothing.
  if (auto connection = co_await active(app); connection) (*connection)->end_session(std::move(reason));
}

awaitable<std::weak_ptr<Connection>> installed(AppHandle app) {
  auto connection = co_await active(std::move(app));
  co_return connection ? std::weak_ptr<Connection>(*connection) : std::weak_ptr<Connection>();
}

}  // namespace

std::weak_ptr<Connection> installed_session(Runtime& runtime, const AppHandle& app) {
  return block_on(runtime, installed(app));
}

// Returns false only when a stop request interrupts the delay, and throws CommandFailure on an
// error not worth retrying. The delay also precedes the first attempt. The backoff is left
// advanced on success, so resetting it is up to the caller.
bool reconnect(Runtime& runtime, const AppHandle& app, const ConnectionOptions& options, std::string reason,
               Backoff& backoff, const std::function<Status()>& restore) {
  for (;;) {
    const double delay = backoff.next();
    std::fprintf(stderr, "zorv-cli: connection lost (%s); reconnecting in %.1f s\n", one_line(reason).c_str(), delay);
    if (!pause_unless_stopped(delay)) return false;
    auto connected = connect_once(runtime, app, options);
    if (!connected) {
      if (!worth_retrying(connected.error())) throw CommandFailure(connected.error().text());
      reason = connect_failure_reason(connected.error().text());
      continue;
    }
    auto restored = restore();
    if (!restored) {
      if (!worth_retrying(restored.error())) throw CommandFailure(restored.error().text());
      reason = restored.error().text();
      block_on(runtime, end_installed_session(app, restored.error()));
      continue;
    }
    return true;
  }
}

namespace {

// Pings the installed session; a ping that fails ends it.
awaitable<Status> ping_session(AppHandle app) {
  // Held across the ping, so that a failure ends the session that was active when it began.
  auto connection = co_await active(app);
  if (!connection) co_return fail(std::move(connection.error()));
  auto answer = co_await tcp_ping_command(app);
  if (!answer) {
    // The reader of a connection that went silent would wait for ever: closing the socket
    // under it ends the session with this reason.
    (*connection)->end_session(answer.error());
    co_return fail(std::move(answer.error()));
  }
  co_return Status{};
}

// The state is 1 while a ping runs, 2 once answered, 3 once failed, and 0 when idle. It is shared
// because the detached task may outlive the Keepalive.
awaitable<void> background_ping(AppHandle app, std::shared_ptr<std::atomic<int>> state) {
  auto pinged = co_await ping_session(std::move(app));
  state->store(pinged ? 2 : 3);
}

awaitable<Status> foreground_ping(AppHandle app) { co_return co_await ping_session(std::move(app)); }

}  // namespace

Keepalive::Keepalive(Runtime& runtime, AppHandle app, double seconds)
    : runtime_(runtime),
      app_(std::move(app)),
      interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))),
      last_heard_(std::chrono::steady_clock::now()),
      ping_(std::make_shared<std::atomic<int>>(0)) {}

void Keepalive::heard() { last_heard_ = std::chrono::steady_clock::now(); }

double Keepalive::due_in() const {
  // With pings off, the next one is reported as due far in the future.
  if (interval_.count() <= 0) return 1e9;
  return std::chrono::duration<double>(last_heard_ + interval_ - std::chrono::steady_clock::now()).count();
}

// Never waits: one call starts the ping and a later call collects its result, so it has to be
// called repeatedly.
void Keepalive::tick() {
  const int state = ping_->load();
  if (state == 1) return;
  if (state != 0) {
    // Answered: the Broker is there. Failed: the session is ending, and the next one starts
    // its own interval.
    ping_->store(0);
    heard();
    return;
  }
  if (due_in() > 0) return;
  // Set before the spawn: a quick ping's result could otherwise be overwritten with 1, and no
  // further ping would ever start.
  ping_->store(1);
  spawn_detached(runtime_.executor(), background_ping(app_, ping_), "keepalive ping");
}

Status Keepalive::ping_and_wait() {
  auto pinged = block_on(runtime_, foreground_ping(app_));
  // Restarts the interval after a failure too, so the next idle call does not ping again at once.
  heard();
  return pinged;
}

void finish_on(Runtime& runtime, awaitable<void> task) { start_on(runtime, std::move(task)).get(); }

}  // namespace zorv::cli
