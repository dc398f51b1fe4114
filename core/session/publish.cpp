// publish_utf8 and subscribe.
#include "core/base/text.hpp"
#include "core/crypto/base64url.hpp"
#include "core/crypto/random.hpp"
#include "core/session/commands.hpp"
#include "core/session/connection.hpp"

namespace zorv {

namespace {
// Picks the singular for exactly one, so 1 gives "1 byte" while 0 gives "0 bytes" and 12 gives "12
// bytes".
std::string byte_count(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
}  // namespace

// Reads both arguments before anything touches the session, so a bad argument fails without using
// a sequence number.
awaitable<CommandResult> publish_utf8_command(AppHandle app, json args) {
  std::string topic;
  std::string payload;
  auto read = read_args(args, Arg{"topic", topic}, Arg{"payload", payload});
  if (!read) co_return fail(std::move(read.error()));
  co_return null_answer(co_await publish_utf8(std::move(app), std::move(topic), std::move(payload)));
}

// Takes a number under the state lock, sends the publish, and forgets the remembered copy once the
// Broker has answered. The event is pushed only for an acknowledged publish.
awaitable<Status> publish_utf8(AppHandle app, std::string topic, std::string payload) {
  auto connection = co_await active(app);
  if (!connection) co_return fail(std::move(connection.error()));
  Connection& c = **connection;

  std::uint64_t sequence = 0;
  // Declared outside the block so that the in-flight lock is already released when the result is
  // examined and the application lock is taken below. The placeholder is overwritten by the
  // request's own result.
  Result<Record> answer = fail("unsent");
  {
    // Held across the whole exchange: publishes go out one after another and a retry of an
    // unacknowledged identical publish keeps its number. The state itself is locked only
    // around reading and updating it, never across the network.
    auto order = co_await c.publisher->in_flight.lock();
    std::string session_id;
    {
      auto guard = co_await c.publisher->mutex.lock();
      PublisherState& p = c.publisher->value;
      // A repeat must match in both topic and payload to reuse the number. Say the counter is at
      // 4: a first publish takes 5 and fails, and the same text sent again goes out as 5. A
      // different text instead takes 6 and replaces the remembered one, so a later retry of the
      // first text would get 7.
      if (p.unacknowledged && p.unacknowledged->topic == topic && p.unacknowledged->payload == payload) {
        sequence = p.unacknowledged->sequence;
      } else {
        sequence = ++p.sequence_counter;
        p.unacknowledged = UnacknowledgedPublish{topic, payload, sequence};
      }
      // Copied under the same lock as the number, so the header carries a matching pair and the
      // check after the answer can tell whether the identity has changed since.
      session_id = p.publisher_session_id;
    }
    co_await monitor_note(c.monitor, "command",
                          "PUBLISH requested for " + topic + " (" + byte_count(payload.size()) + ")",
                          c.local_address, c.remote());
    json header = json::object();
    header["metadata"]["contentType"] = "text/plain; charset=utf-8";
    header["publisherSequence"] = sequence;
    header["publisherSessionId"] = session_id;
    header["topic"] = topic;
    answer = co_await c.request(RecordType::publish, std::move(header), bytes_of(payload));
    if (answer) {
      auto guard = co_await c.publisher->mutex.lock();
      PublisherState& p = c.publisher->value;
      // A connect that renewed the identity meanwhile has already dropped this publish.
      if (p.publisher_session_id == session_id) p.unacknowledged.reset();
    }
  }
  // On failure the unacknowledged entry stays in place, which is what lets an identical later call
  // reuse its number.
  if (!answer) co_return fail(std::move(answer.error()));
  {
    auto guard = co_await app->mutex.lock();
    push_event(app->events, event_identity(c),
               {.kind = "published",
                .detail = "QoS 1 publish acknowledged",
                .topic = topic,
                .sequence = sequence,
                .payload = Bytes(payload.begin(), payload.end())});
  }
  co_return Status{};
}

awaitable<CommandResult> subscribe_command(AppHandle app, json args) {
  SubscriptionRequest request;
  auto read = read_args(args, Arg{"filter", request.filter}, Arg{"from", request.from}, Arg{"workerId", request.worker_id});
  if (!read) co_return fail(std::move(read.error()));
  co_return null_answer(co_await subscribe(std::move(app), std::move(request)));
}

awaitable<Status> subscribe(AppHandle app, SubscriptionRequest request) {
  auto connection = co_await active(app);
  if (!connection) co_return fail(std::move(connection.error()));
  Connection& c = **connection;
  // These refer into `request`, a by-value parameter kept in the coroutine's frame, so they stay
  // valid across every suspension below.
  const std::string& filter = request.filter;
  const std::string& from = request.from;
  const std::string& worker = request.worker_id;
  // A worker ID of nothing but white space is refused here, before any record is sent.
  if (!has_non_space(worker)) co_return fail("Worker ID is required");

  const std::string subscription_id = random_id(8);
  co_await monitor_note(c.monitor, "command", "SUBSCRIBE requested for " + filter + " (" + from + ", worker " + worker + ")",
                        c.local_address, c.remote());
  json header = json::object();
  header["filter"] = filter;
  header["from"] = from;
  header["subscriptionId"] = subscription_id;
  header["workerId"] = worker;
  auto answer = co_await c.request(RecordType::subscribe, std::move(header), {});
  if (!answer) co_return fail(std::move(answer.error()));
  // Recorded only after a successful answer, under the same ID that was sent, so a refused or
  // failed request leaves no entry behind.
  c.add_subscription({subscription_id, filter, from, worker});
  {
    auto guard = co_await app->mutex.lock();
    push_event(app->events, event_identity(c),
               {.kind = "subscribed", .detail = "Subscription active (" + from + ") for " + worker, .topic = filter});
  }
  co_return Status{};
}

}  // namespace zorv
