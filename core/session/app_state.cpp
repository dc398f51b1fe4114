/*
 * Builds the shared application state and guards access to its current connection. Commands take
 * the connection with active(), use it without the lock, and report their outcome through
 * end_session_on_failure(), which drops the connection if they failed.
 */
#include "core/session/app_state.hpp"

#include "core/crypto/random.hpp"
#include "core/session/commands.hpp"
#include "core/session/observer.hpp"

namespace zorv {

AppHandle make_app_state(asio::any_io_executor executor) {
  auto app = std::make_shared<AppState>();
  app->run_id = random_id(24);
  app->monitor = std::make_shared<MonitorLog>();
  app->publisher = std::make_shared<Publisher>();
  app->publisher->value.publisher_session_id = random_id(12);
  app->executor = std::move(executor);
  return app;
}

awaitable<Result<std::shared_ptr<Connection>>> active(AppHandle app) {
  std::shared_ptr<Connection> connection;
  {
    // The lock covers only the pointer copy; the caller's shared_ptr keeps the connection alive
    // even if it is dropped from the state meanwhile.
    auto guard = co_await app->mutex.lock();
    connection = app->connection;
  }
  if (!connection) co_return fail("No active ZORV session", ErrorKind::connection_lost);
  co_return connection;
}

awaitable<void> set_event_observer(AppHandle app, std::shared_ptr<EventObserver> observer) {
  auto guard = co_await app->mutex.lock();
  app->observer = std::move(observer);
}

awaitable<void> invalidate_connection(AppHandle app, std::shared_ptr<Connection> connection) {
  auto guard = co_await app->mutex.lock();
  // The comparison keeps a late failure of an old connection from removing the one that replaced
  // it.
  if (app->connection && app->connection == connection) app->connection.reset();
}

awaitable<CommandResult> end_session_on_failure(AppHandle app, std::shared_ptr<Connection> connection,
                                                Status outcome) {
  if (outcome) co_return ordered_json(nullptr);
  co_await invalidate_connection(std::move(app), std::move(connection));
  co_return fail(std::move(outcome.error()));
}

}  // namespace zorv
