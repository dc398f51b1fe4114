// unsubscribe and list_subscriptions: the subscriptions the session holds on the Broker.
#include <algorithm>

#include "core/session/commands.hpp"
#include "core/session/connection.hpp"

namespace zorv {

// Ends one subscription on the Broker or lists those held; both commands work from a snapshot of
// the connection's subscriptions. Ending one runs in a fixed order: check the arguments, find the
// entry, ask the Broker, and only after its answer drop the local entry and push an event under
// the app mutex. With no matching entry it fails before the request is sent.
awaitable<CommandResult> unsubscribe_command(AppHandle app, json args) {
  auto filter = arg_string(args, "filter");
  if (!filter) co_return fail(std::move(filter.error()));
  auto worker = arg_string(args, "workerId");
  if (!worker) co_return fail(std::move(worker.error()));
  // Optional: which of several subscriptions with the same filter and worker to end.
  std::optional<std::string> wanted_id;
  if (args.contains("subscriptionId")) {
    auto id = arg_string(args, "subscriptionId");
    if (!id) co_return fail(std::move(id.error()));
    wanted_id = std::move(*id);
  }

  auto connection = co_await active(app);
  if (!connection) co_return fail(std::move(connection.error()));
  Connection& c = **connection;

  std::optional<ActiveSubscription> target;
  {
    const ActiveSubscriptions list = c.subscriptions_snapshot();
    // The search runs from the back, so without a subscriptionId the last match wins: with s1 then
    // s2 for the same filter and worker, s2 is ended.
    auto it = std::find_if(list.rbegin(), list.rend(), [&](const ActiveSubscription& s) {
      return s.filter == *filter && s.worker_id == *worker && (!wanted_id || s.subscription_id == *wanted_id);
    });
    if (it != list.rend()) target = *it;
  }
  if (!target) co_return fail("no active subscription to " + *filter + " for " + *worker);

  co_await monitor_note(c.monitor, "command", "UNSUBSCRIBE requested for " + *filter + " (worker " + *worker + ")",
                        c.local_address, c.remote());
  json header = json::object();
  header["subscriptionId"] = target->subscription_id;
  auto answer = co_await c.request(RecordType::unsubscribe, std::move(header), {});
  if (!answer) co_return fail(std::move(answer.error()));
  // Reached only when the request succeeded; after a failure the entry stays in the list and no
  // event is pushed.
  c.remove_subscription(target->subscription_id);
  {
    auto guard = co_await app->mutex.lock();
    push_event(app->events, event_identity(c),
               {.kind = "unsubscribed", .detail = "Subscription removed for " + *worker, .topic = *filter});
  }
  co_return ordered_json(nullptr);
}

awaitable<CommandResult> list_subscriptions_command(AppHandle app) {
  std::shared_ptr<Connection> connection;
  {
    auto guard = co_await app->mutex.lock();
    // The copied pointer keeps the connection alive after the mutex is released, even if the app
    // drops its own.
    connection = app->connection;
  }
  ordered_json out = ordered_json::array();
  // Having no connection is not an error here: the caller gets an empty array.
  if (!connection) co_return out;
  const ActiveSubscriptions list = connection->subscriptions_snapshot();
  for (const auto& s : list) {
    ordered_json item = ordered_json::object();
    item["filter"] = s.filter;
    item["from"] = s.from;
    item["workerId"] = s.worker_id;
    item["subscriptionId"] = s.subscription_id;
    out.push_back(std::move(item));
  }
  co_return out;
}

}  // namespace zorv
