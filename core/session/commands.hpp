#pragma once
// The session and log commands: named commands with JSON arguments, answering a JSON result
// or an error whose text is the command's error string. core/commands maps names to them.
// Those with arguments decode them (an argument error comes before anything else) and call
// the typed operation beside them, which the terminal tool calls directly.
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
awaitable<Status> connect_session(AppHandle app, ConnectionSettings settings);
awaitable<CommandResult> disconnect_command(AppHandle app);
awaitable<CommandResult> session_status_command(AppHandle app);
// `topic`, `payload` -> null.
awaitable<CommandResult> publish_utf8_command(AppHandle app, json args);
// Publishes `payload` to `topic` and waits for the Broker's acknowledgement; a retry of an
// unacknowledged identical publish keeps its publisher sequence.
awaitable<Status> publish_utf8(AppHandle app, std::string topic, std::string payload);

// What subscribe asks of the Broker; each value is sent as given.
struct SubscriptionRequest {
  std::string filter;
  std::string from;
  std::string worker_id;
};
// `filter`, `from`, `workerId` -> null.
awaitable<CommandResult> subscribe_command(AppHandle app, json args);
// Subscribes on the session. Fails with "Worker ID is required" (nothing sent) when the worker
// is blank.
awaitable<Status> subscribe(AppHandle app, SubscriptionRequest request);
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
