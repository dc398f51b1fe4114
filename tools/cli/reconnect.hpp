#pragma once
// How the long-running subcommands (sub, pub) live through a lost session: the backoff between
// attempts, which failures are worth another attempt, the reconnect itself with its stderr
// lines, and the keepalive that notices a connection gone silent.
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "tools/cli/session.hpp"

namespace zorv::cli {

// --no-reconnect and --keepalive.
po::options_description delivery_options(const char* keepalive_help);

struct DeliveryOptions {
  bool reconnect = true;
  double keepalive = 30;  // seconds without a record from the Broker before a ping; 0: never
};
DeliveryOptions read_delivery_options(const po::variables_map& vm);

// True for the failures a new attempt may mend: the connection was lost or the peer did not
// answer in time. A refusal, invalid input or a local failure stays as it is.
bool worth_retrying(const Error& error);

// The waits between attempts: 0.5 s doubling up to 10 s, each with +-20 % jitter so that many
// clients cut at once do not return at once.
class Backoff {
 public:
  Backoff();
  double next();  // seconds
  void reset() { attempt_ = 0; }

 private:
  unsigned attempt_ = 0;
  std::mt19937_64 random_;
};

// Waits `seconds`; false when a stop signal arrived first.
bool pause_unless_stopped(double seconds);

// Connects `app` again after the session ended with `reason`, then runs `restore` on the new
// session (sub subscribes again). Each attempt is announced on stderr with
// "zorv-cli: connection lost (REASON); reconnecting in 1.0 s". Returns false when a stop
// signal arrived meanwhile. A failure that another attempt cannot mend (a refused login, an
// untrusted Broker identity) is a CommandFailure with the client's error text (for a failed
// connect, the guidance report).
bool reconnect(Runtime& runtime, const AppHandle& app, const ConnectionOptions& options, std::string reason,
               Backoff& backoff, const std::function<Status()>& restore);

// The session installed in `app` now (empty when there is none).
std::weak_ptr<Connection> installed_session(Runtime& runtime, const AppHandle& app);

// For a "disconnected" event: its reason (the detail without "Connection ended: "), and the end
// of its session for the requests still waiting on it. The reader does not release them (they
// would wait for their time limit); ending the session does, with this reason.
std::string lost_reason(const std::string& detail);
void release_session(const ObservedEvent& disconnected);

// Watches the event feed of `app` from a thread of its own and releases every session whose
// reader stops (release_session), so that a publish waiting on a lost session fails at once.
// For a subcommand that does not read the feed itself (pub).
class SessionEndWatch {
 public:
  SessionEndWatch(Runtime& runtime, const AppHandle& app);
  ~SessionEndWatch();
  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;

 private:
  std::shared_ptr<EventObserver> observer_;
  std::thread thread_;
};

// The reason of a failed connect for the one-line announcement: the "Details" of its report.
std::string connect_failure_reason(const std::string& report);

// Pings the session when no record has come from the Broker for the keepalive time. A ping
// that fails ends the session (its reader stops), which the subcommand then replaces. Used
// from the subcommand's own (non-runtime) thread.
class Keepalive {
 public:
  Keepalive(Runtime& runtime, AppHandle app, double seconds);
  // A record came from the Broker (or a new session started).
  void heard();
  // Starts a ping in the background when one is due; never waits.
  void tick();
  // Pings now and waits for the answer; the error of a failed ping (the session has then been
  // ended).
  Status ping_and_wait();
  // Seconds until the next ping is due (a large value when the keepalive is off).
  double due_in() const;

 private:
  Runtime& runtime_;
  AppHandle app_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_heard_;
  // 0: no ping in flight; 1: in flight; 2: answered (not yet seen by tick()).
  std::shared_ptr<std::atomic<int>> ping_;
};

// Waits for `task` on the runtime like block_on, but a stop signal does not cut it short: used
// for acknowledgements, which must reach the socket once their messages were printed. The task
// has time limits of its own.
void finish_on(Runtime& runtime, awaitable<void> task);

}  // namespace zorv::cli
