// drain_events, clear_events, drain_monitor, clear_monitor.
#include "core/session/commands.hpp"

namespace zorv {

awaitable<CommandResult> drain_events_command(AppHandle app) {
  std::vector<ProtocolEvent> taken;
  {
    // The lock covers only taking the entries out. The JSON and base64 work runs after its
    // release, so a long log does not hold up others waiting for the application.
    auto guard = co_await app->mutex.lock();
    taken = app->events.take();
  }
  ordered_json out = ordered_json::array();
  for (const auto& e : taken) out.push_back(to_json(e));
  co_return out;
}

awaitable<CommandResult> clear_events_command(AppHandle app) {
  auto guard = co_await app->mutex.lock();
  app->events.clear();
  // There is nothing to report, so success is JSON null.
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> drain_monitor_command(AppHandle app) {
  MonitorHandle monitor;
  {
    // The application lock is held just long enough to read the handle; it is released before the
    // await on the monitor, so a wait there does not block other commands.
    auto guard = co_await app->mutex.lock();
    monitor = app->monitor;
  }
  auto entries = co_await drain_monitor_entries(*monitor);
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  co_return out;
}

awaitable<CommandResult> clear_monitor_command(AppHandle app) {
  MonitorHandle monitor;
  {
    auto guard = co_await app->mutex.lock();
    monitor = app->monitor;
  }
  co_await clear_monitor_entries(*monitor);
  co_return ordered_json(nullptr);
}

}  // namespace zorv
