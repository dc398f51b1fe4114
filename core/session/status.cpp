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
  // Neither lock below is ever held across the network, so a stalled Broker cannot hold up
  // the status: whether records are protected is fixed for the session, and `udp` is held
  // only while an association is stored or taken out.
  const bool encrypted = connection->encrypted;
  bool udp_bound = false;
  {
    auto udp_guard = co_await connection->udp.mutex.lock();
    udp_bound = connection->udp.value && connection->udp.value->bound;
  }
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
