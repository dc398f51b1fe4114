#pragma once
// The session and log commands: named commands with JSON arguments, answering a JSON result
// or an error whose text is the command's error string. core/commands maps names to them.
#include <string>
#include <string_view>

#include "core/base/json_args.hpp"
#include "core/protocol/connection_settings.hpp"
#include "core/session/app_state.hpp"

namespace zorv {

using CommandResult = Result<ordered_json>;

// Session commands.
awaitable<CommandResult> connect_command(AppHandle app, json args);
// What connect does once its `settings` argument is decoded; the password is wiped when the
// handshake no longer needs it.
awaitable<CommandResult> connect_session(AppHandle app, ConnectionSettings settings);
awaitable<CommandResult> disconnect_command(AppHandle app);
awaitable<CommandResult> session_status_command(AppHandle app);
awaitable<CommandResult> publish_utf8_command(AppHandle app, json args);
awaitable<CommandResult> subscribe_command(AppHandle app, json args);
// Ends one subscription of the session: `filter`, `workerId` and optionally the
// `subscriptionId` of the one to end (otherwise the newest with that filter and worker).
// Fails with "no active subscription to {filter} for {workerId}" when there is none.
awaitable<CommandResult> unsubscribe_command(AppHandle app, json args);
// The session's subscriptions, oldest first, as [{filter, from, workerId, subscriptionId}];
// an empty list without a session.
awaitable<CommandResult> list_subscriptions_command(AppHandle app);
awaitable<CommandResult> udp_bind_command(AppHandle app);
awaitable<CommandResult> udp_ping_command(AppHandle app);
awaitable<CommandResult> tcp_ping_command(AppHandle app);
awaitable<CommandResult> drain_events_command(AppHandle app);
awaitable<CommandResult> clear_events_command(AppHandle app);
awaitable<CommandResult> drain_monitor_command(AppHandle app);
awaitable<CommandResult> clear_monitor_command(AppHandle app);

// For a process about to end: closes the installed session as `disconnect` does, so the Broker
// reads CLOSE (or, when the stream is stalled, the socket closes after kCloseTimeout). Blocks
// the calling thread, which must not be one of the runtime's, for at most about that long.
void disconnect_before_exit(asio::any_io_executor executor, AppHandle app);

// Answers null after `outcome` succeeded; otherwise removes `connection` from the application
// (when it is still the installed one) and answers the error.
awaitable<CommandResult> end_session_on_failure(AppHandle app, std::shared_ptr<Connection> connection,
                                                Status outcome);

// The credential fingerprint: SHA-256 over four length-prefixed fields, base64url (43 characters).
std::string credential_fingerprint(std::string_view run_id, std::string_view client_id, std::string_view username,
                                   std::string_view password);

}  // namespace zorv
