/*
 * Looks a command name up in a fixed table and runs the coroutine function stored beside it.
 * Handlers take the app handle with the arguments, the handle alone, or the arguments alone; two
 * templates adapt the last two shapes to the single signature the table holds. The table is
 * constexpr, so lookups from several threads need no lock.
 */
#include "core/commands/dispatch.hpp"

#include <array>
#include <utility>

#include "core/management/commands.hpp"

namespace zorv {

namespace {

using Handler = awaitable<CommandResult> (*)(AppHandle, json);

// Arguments sent to such a command are dropped, not refused. This is a plain function that returns
// F's awaitable, so it adds no coroutine frame of its own.
template <awaitable<CommandResult> (*F)(AppHandle)>
awaitable<CommandResult> state_only(AppHandle app, json) {
  return F(std::move(app));
}
template <awaitable<CommandResult> (*F)(json)>
awaitable<CommandResult> stateless(AppHandle, json args) {
  return F(std::move(args));
}

// The one place that maps command names to handlers.
constexpr std::array<std::pair<std::string_view, Handler>, 18> kCommands{{
    {"connect", &connect_command},
    {"disconnect", &state_only<disconnect_command>},
    {"session_status", &state_only<session_status_command>},
    {"publish_utf8", &publish_utf8_command},
    {"subscribe", &subscribe_command},
    {"drain_events", &state_only<drain_events_command>},
    {"clear_events", &state_only<clear_events_command>},
    {"udp_bind", &state_only<udp_bind_command>},
    {"udp_ping", &state_only<udp_ping_command>},
    {"tcp_ping", &state_only<tcp_ping_command>},
    {"drain_monitor", &state_only<drain_monitor_command>},
    {"clear_monitor", &state_only<clear_monitor_command>},
    {"management_list_principals", &stateless<management_list_principals>},
    {"management_provision_principal", &stateless<management_provision_principal>},
    {"management_update_principal", &stateless<management_update_principal>},
    {"management_delete_principal", &stateless<management_delete_principal>},
    {"unsubscribe", &unsubscribe_command},
    {"list_subscriptions", &state_only<list_subscriptions_command>},
}};

// Gives nullptr for an unknown name, which dispatch must test before calling through the pointer.
Handler find(std::string_view name) {
  for (const auto& [n, h] : kCommands) {
    if (n == name) return h;
  }
  return nullptr;
}

}  // namespace

bool is_command(std::string_view name) { return find(name) != nullptr; }

// The parameters are taken by value because they then live in the coroutine frame; references
// could dangle once the caller has moved on.
awaitable<CommandResult> dispatch(AppHandle app, std::string name, json args) {
  Handler handler = find(name);
  if (handler == nullptr) co_return fail("unknown command: " + name);
  co_return co_await handler(std::move(app), std::move(args));
}

}  // namespace zorv
