// The connect command: validation, credential fingerprint, publisher identity, handshake,
// and the atomic installation of the new session.
#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/random.hpp"
#include "core/base/runtime.hpp"
#include "core/diagnostics/guidance.hpp"
#include "core/session/commands.hpp"
#include "core/session/establish.hpp"

namespace zorv {

std::string credential_fingerprint(std::string_view run_id, std::string_view client_id, std::string_view username,
                                   std::string_view password) {
  crypto::Sha256 sha;
  for (std::string_view field : {run_id, client_id, username, password}) {
    std::array<std::uint8_t, 8> length{};
    std::uint64_t n = field.size();
    for (int i = 7; i >= 0; --i, n >>= 8) length[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n);
    sha.update(length);
    sha.update(field);
  }
  auto digest = sha.finish();
  return base64url_encode(digest);
}

awaitable<CommandResult> connect_command(AppHandle app, json args) {
  auto settings_json = arg_object(args, "settings");
  if (!settings_json) co_return fail(std::move(settings_json.error()));
  auto parsed = ConnectionSettings::from_json(**settings_json);
  if (!parsed) co_return fail(std::move(parsed.error()));
  ConnectionSettings settings = std::move(*parsed);

  // 1. Validation
  if (!has_non_space(settings.host) || !has_non_space(settings.client_id) || !has_non_space(settings.username) ||
      settings.password.empty())
    co_return fail("Broker host, client ID, username, and password are required");

  // 2. Shared handles
  std::string run_id;
  MonitorHandle monitor;
  PublisherHandle publisher;
  {
    auto guard = co_await app->mutex.lock();
    run_id = app->run_id;
    monitor = app->monitor;
    publisher = app->publisher;
  }
  const std::string remote = settings.remote();
  co_await monitor_note(monitor, "command", "Connect requested for " + remote, std::nullopt, remote);

  // 4-5. Fingerprint and publisher identity
  std::string fingerprint =
      credential_fingerprint(run_id, settings.client_id, settings.username, settings.password);
  {
    auto guard = co_await publisher->mutex.lock();
    PublisherState& p = publisher->value;
    if (!p.publisher_fingerprint || *p.publisher_fingerprint != fingerprint) {
      p.publisher_session_id = random_id(12);
      p.sequence_counter = 0;
      p.unacknowledged.reset();
      p.publisher_fingerprint = fingerprint;
    }
  }

  // 6-7. Handshake
  auto established = co_await establish(settings, fingerprint, publisher, monitor);
  if (!established) {
    std::string guidance = connection_error(settings, established.error());
    co_await monitor_note(monitor, "terminal", "Connection failed: " + guidance, std::nullopt, remote);
    co_return fail(std::move(guidance));
  }

  // 8-14. Install atomically with respect to every other user of the application state.
  auto connection = established->connection;
  {
    auto guard = co_await app->mutex.lock();
    auto previous = std::exchange(app->connection, connection);
    if (previous) {
      co_await previous->close();
      previous.reset();
    }
    push_event(app->events, "connected", "Connected to " + remote, std::nullopt, std::nullopt, std::nullopt,
               connection.get());
    co_await monitor_note(monitor, "connection",
                          "Connected and authenticated; Broker session " + connection->connection_id,
                          connection->local_address, remote);
    asio::co_spawn(connection->strand, read_loop(app, std::move(established->read_half), connection),
                   [](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       std::fprintf(stderr, "zorv: session reader failed: %s\n", ex.what());
                     }
                   });
  }
  co_return ordered_json(nullptr);
}

}  // namespace zorv
