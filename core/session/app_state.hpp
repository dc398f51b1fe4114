#pragma once
// The one application state of a run: the current Broker session, the two logs, the
// publisher identity and the per-run identifier.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/base/async_mutex.hpp"
#include "core/diagnostics/monitor.hpp"
#include "core/session/events.hpp"

namespace zorv {

class Connection;
class EventObserver;

struct UnacknowledgedPublish {
  std::string topic;
  std::string payload;
  std::uint64_t sequence = 0;
};

struct PublisherState {
  std::string publisher_session_id;
  std::optional<UnacknowledgedPublish> unacknowledged;
  std::uint64_t sequence_counter = 0;
  std::optional<std::string> publisher_fingerprint;
};
// The publisher state behind its own mutex, which is only ever held briefly, and the order in
// which publishes go out: `in_flight` is held across a whole publish exchange, so that publishes
// run one after another and the retry of an unacknowledged publish keeps its number, while
// `connect` renews the identity without waiting for the network.
struct Publisher : Guarded<PublisherState> {
  AsyncMutex in_flight;
};
using PublisherHandle = std::shared_ptr<Publisher>;

struct AppState {
  // Guards every field below except the handles' own contents.
  AsyncMutex mutex;
  EventLog events{kEventLimit};  // newest first, at most 250
  std::string run_id;
  MonitorHandle monitor;
  PublisherHandle publisher;
  std::shared_ptr<Connection> connection;
  // A streaming consumer that also gets every event the session readers append, if any.
  std::shared_ptr<EventObserver> observer;
  // Where background work of the core (the session readers) runs.
  asio::any_io_executor executor;
};
using AppHandle = std::shared_ptr<AppState>;

// A fresh state: new run identifier, new publisher identity, empty logs, no session.
AppHandle make_app_state(asio::any_io_executor executor);

// The installed session, or "No active ZORV session".
awaitable<Result<std::shared_ptr<Connection>>> active(AppHandle app);
// Installs (or, with nullptr, removes) the streaming consumer of session events.
awaitable<void> set_event_observer(AppHandle app, std::shared_ptr<EventObserver> observer);
// Removes the installed session only if it is this very object.
awaitable<void> invalidate_connection(AppHandle app, std::shared_ptr<Connection> connection);

}  // namespace zorv
