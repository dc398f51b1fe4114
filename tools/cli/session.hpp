#pragma once
// The Broker connection of the session subcommands (sub, pub, ping, bench): the shared
// options, the password, and running the core's coroutines from the tool's main thread.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

#include "core/base/runtime.hpp"
#include "core/base/json_args.hpp"
#include "core/session/app_state.hpp"
#include "core/session/commands.hpp"
#include "core/session/observer.hpp"
#include "tools/cli/subcommand.hpp"

namespace zorv::cli {

// --host --port --tls --pin --client-id --username --password-file --password-stdin --password.
po::options_description connection_options();

// The settings of connect, read from the options; the password is wiped with them.
struct ConnectionOptions {
  ConnectionSettings settings;
  ~ConnectionOptions();
};

// Reads the connection options and the password: from --password-file (its first line), from
// standard input (--password-stdin, its first line), from --password, or by asking on the
// terminal without echo. `stdin_busy` names the option that already reads standard input.
ConnectionOptions read_connection_options(const po::variables_map& vm, const char* stdin_busy = nullptr);

// Set by SIGINT and SIGTERM once install_stop_signals() has run.
bool stop_requested();
void install_stop_signals();
// While it lives, SIGINT and SIGTERM are held back from this thread; threads started meanwhile
// (a Runtime's) keep that mask, so that the signals reach the main thread and interrupt a write
// to standard output that blocks.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Starts `task` on the runtime; the future is ready when it has finished (or rethrows its exception).
template <class T>
std::future<T> start_on(Runtime& runtime, awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(runtime.executor(), std::move(task), [promise](std::exception_ptr e) {
      if (e) {
        promise->set_exception(e);
      } else {
        promise->set_value();
      }
    });
  } else {
    asio::co_spawn(runtime.executor(), std::move(task), [promise](std::exception_ptr e, T value) {
      if (e) {
        promise->set_exception(e);
      } else {
        promise->set_value(std::move(value));
      }
    });
  }
  return future;
}

// Runs `task` on the runtime and waits for it on this (non-runtime) thread. When a stop signal
// arrives first, the process ends at once with status 130.
template <class T>
T block_on(Runtime& runtime, awaitable<T> task) {
  auto future = start_on(runtime, std::move(task));
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (stop_requested()) std::_Exit(130);
  }
  return future.get();
}

// Connects `app` with the options once; the error of a failed connect carries the guidance report.
Status connect_once(Runtime& runtime, const AppHandle& app, const ConnectionOptions& options);
// Connects `app` with the options; a failed connect is a CommandFailure with the guidance report.
void connect_or_fail(Runtime& runtime, const AppHandle& app, const ConnectionOptions& options);
// Ends the session from this side (CLOSE); never fails.
void disconnect(Runtime& runtime, const AppHandle& app);

// Connects with the options and subscribes with `request`, every delivered event going
// to the returned observer (installed before the session exists, so that nothing the reader
// reports is missed). A failed connect or subscribe is a CommandFailure.
std::shared_ptr<EventObserver> subscribe_observed(Runtime& runtime, const AppHandle& app,
                                                  const ConnectionOptions& options, SubscriptionRequest request,
                                                  Acknowledgement acknowledgement = Acknowledgement::on_arrival);
// Ends an observed session: closes the observer, then fails with `ended` (the session ended
// under the reader) or disconnects; the runtime is stopped either way.
void end_observed(Runtime& runtime, const AppHandle& app, EventObserver& observer,
                  const std::optional<std::string>& ended);

}  // namespace zorv::cli
