// tcp_ping: one PING on the session's stream, answered by a PONG within the request time
// limit. A failure ends the session for the application, as a failed UDP exchange does.
#include "core/base/clock.hpp"
#include "core/session/commands.hpp"
#include "core/session/connection.hpp"

namespace zorv {

awaitable<CommandResult> tcp_ping_command(AppHandle app) {
  auto connection = co_await active(app);
  if (!connection) co_return fail(std::move(connection.error()));
  Connection& c = **connection;
  co_await monitor_note(c.monitor, "command", "TCP PING requested", c.local_address, c.remote());
  json header = json::object();
  header["timestamp"] = unix_millis();
  auto answer = co_await c.request(RecordType::ping, std::move(header), {});
  Status outcome = answer ? Status{} : Status(fail(std::move(answer.error())));
  co_return co_await end_session_on_failure(std::move(app), std::move(*connection), std::move(outcome));
}

}  // namespace zorv
