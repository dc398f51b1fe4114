// The connect command: validation, publisher identity, handshake, and the atomic
// installation of the new session.
#include "core/crypto/random.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/diagnostics/guidance.hpp"
#include "core/session/commands.hpp"
#include "core/session/establish.hpp"

namespace zorv {

namespace {
// The settings keep their own copy of the password; the caller's arguments need none.
void wipe_password(json& args) {
  auto settings = args.find("settings");
  if (settings == args.end() || !settings->is_object()) return;
  auto password = settings->find("password");
  if (password != settings->end() && password->is_string()) wipe_string(password->get_ref<std::string&>());
}
}  // namespace

awaitable<CommandResult> connect_command(AppHandle app, json args) {
  auto settings_json = arg_object(args, "settings");
  if (!settings_json) co_return fail(std::move(settings_json.error()));
  auto parsed = ConnectionSettings::from_json(**settings_json);
  if (!parsed) co_return fail(std::move(parsed.error()));
  wipe_password(args);
  co_return null_answer(co_await connect_session(std::move(app), std::move(*parsed)));
}

awaitable<Status> connect_session(AppHandle app, ConnectionSettings settings) {
  // Settings that cannot work are refused before anything touches the network.
  if (!has_non_space(settings.host) || !has_non_space(settings.client_id) || !has_non_space(settings.username) ||
      settings.password.empty())
    co_return fail("Broker host, client ID, username, and password are required", ErrorKind::invalid_input);

  // The handles the session shares with the application, taken under its lock once.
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

  // New credentials start a new publisher identity: retries of the old one must not be
  // attributed to another principal.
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

  auto established = co_await establish(settings, fingerprint, publisher, monitor);
  wipe_string(settings.password);  // establish has sent it, or failed
  if (!established) {
    std::string guidance = connection_error(settings, established.error());
    co_await monitor_note(monitor, "terminal", "Connection failed: " + guidance, std::nullopt, remote);
    // The report replaces the error's text; what kind of failure it was stays for the caller.
    co_return fail(Error(std::move(guidance), established.error().kind()));
  }

  // Install the new session atomically with respect to every other user of the application
  // state. The session it replaces is closed first, outside the lock: closing waits (briefly)
  // for the old stream, and nothing that other commands need is held across the network. A
  // session installed by someone else meanwhile is closed in turn before ours goes in.
  auto connection = established->connection;
  std::shared_ptr<Connection> closed;
  for (;;) {
    std::shared_ptr<Connection> previous;
    {
      auto guard = co_await app->mutex.lock();
      if (!app->connection || app->connection == closed) {
        app->connection = connection;
        push_event(app->events, event_identity(*connection), {.kind = "connected", .detail = "Connected to " + remote});
        co_await monitor_note(monitor, "connection",
                              "Connected and authenticated; Broker session " + peer_text(connection->connection_id),
                              connection->local_address, remote);
        spawn_detached(connection->strand, read_loop(app, std::move(established->read_half), connection),
                       "session reader");
        break;
      }
      previous = app->connection;
    }
    co_await previous->close();
    closed = std::move(previous);
  }
  co_return Status{};
}

}  // namespace zorv
