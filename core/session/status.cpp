// session_status and disconnect.
#include "core/session/commands.hpp"
#include "core/session/connection.hpp"

namespace zorv {

awaitable<CommandResult> session_status_command(AppHandle app) {
  std::shared_ptr<Connection> connection;
  {
    auto guard = co_await app->mutex.lock();
    connection = app->connection;
  }
  ordered_json status = ordered_json::object();
  if (!connection) {
    status["connected"] = false;
    status["connectionId"] = nullptr;
    status["encrypted"] = false;
    status["udpBound"] = false;
    status["detail"] = nullptr;
    co_return status;
  }
  // Nothing here waits for the network, so a stalled Broker cannot hold up the status: whether
  // records are protected is fixed for the session, and the association is read in one step.
  const bool encrypted = connection->encrypted;
  const auto association = connection->udp_association();
  const bool udp_bound = association && association->bound;
  status["connected"] = true;
  status["connectionId"] = connection->connection_id;
  status["encrypted"] = encrypted;
  status["udpBound"] = udp_bound;
  status["detail"] = nullptr;
  co_return status;
}

awaitable<CommandResult> disconnect_command(AppHandle app) {
  std::shared_ptr<Connection> connection;
  MonitorHandle monitor;
  {
    auto guard = co_await app->mutex.lock();
    connection = std::move(app->connection);
    app->connection.reset();
    monitor = app->monitor;
  }
  co_await monitor_note(monitor, "command", "Disconnect requested", std::nullopt, std::nullopt);
  if (connection) co_await connection->close();
  co_return ordered_json(nullptr);
}

}  // namespace zorv
