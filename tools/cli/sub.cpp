// zorv-cli sub: subscribe and print every delivered message as it arrives.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdio_ext.h>
#include <boost/asio/use_future.hpp>
#include <deque>
#include <future>
#include <unordered_map>

#include "core/base/text.hpp"
#include "core/crypto/base64url.hpp"
#include "core/session/commands.hpp"
#include "core/session/observer.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/output.hpp"
#include "tools/cli/reconnect.hpp"
#include "tools/cli/session.hpp"

namespace zorv::cli {

namespace {

po::options_description sub_options() {
  po::options_description d("Subscription options");
  d.add_options()
      ("filter,t", po::value<std::vector<std::string>>()->required()->composing()->value_name("F"),
       "topic filter to subscribe to (required; repeat it for several, one subscription each)")
      ("from", po::value<std::string>()->default_value("latest")->value_name("WHERE"), "where delivery starts: latest, earliest or resume")
      ("worker", po::value<std::string>()->value_name("ID"), "worker identifier (default: the client ID)")
      ("format", po::value<std::string>()->default_value("payload")->value_name("FORMAT"),
       "payload (the payload as text, one line per message), json (one object per line with topic, sequence, "
       "time of delivery to this client and base64url payload), hex (the payload in hexadecimal, one line per "
       "message) or line (the topic, a space and the payload as text, made one line)")
      ("verbose,v", po::bool_switch(), "the same as --format line")
      ("count,c", po::value<std::string>()->value_name("N"), "stop after N messages");
  d.add(delivery_options("seconds without any record from the Broker before a TCP ping checks the connection "
                         "(0: never); a ping unanswered for 10 s ends the session, which then reconnects"))
      .add(connection_options())
      .add(common_options());
  return d;
}

enum class Format { payload, json, hex, line };

awaitable<void> acknowledge_task(const std::deque<ObservedEvent>& batch) {
  // A failed acknowledgement needs no report here: its session is ending, and the Broker
  // delivers the message again to the resumed subscription, which does not print it twice.
  (void)co_await acknowledge(batch);
}

void append_message(std::string& out, Format format, const ObservedEvent& e) {
  switch (format) {
    case Format::payload:
      out.append(reinterpret_cast<const char*>(e.payload.data()), e.payload.size());
      break;
    case Format::hex: {
      static constexpr char digits[] = "0123456789abcdef";
      for (std::uint8_t b : e.payload) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
      }
      break;
    }
    case Format::line:
      // Topic and payload come from the Broker: one line of data, whatever they hold.
      out += one_line(e.topic.value_or(""));
      out.push_back(' ');
      append_line_text(out, e.payload);
      break;
    case Format::json: {
      ordered_json j = ordered_json::object();
      j["topic"] = e.topic ? ordered_json(*e.topic) : ordered_json();
      j["sequence"] = e.sequence ? ordered_json(*e.sequence) : ordered_json();
      j["at"] = e.at;
      j["payloadBase64"] = base64url_encode(e.payload);
      out += json_text(j);
      break;
    }
  }
  out.push_back('\n');
}

// What sub has printed: the count, and per topic the highest topic sequence, so that a
// message the Broker delivers again after a resume is not printed twice.
struct Printed {
  std::uint64_t count = 0;
  std::unordered_map<std::string, std::uint64_t> last;

  // False for a message printed before.
  bool first_time(const ObservedEvent& e) {
    if (!e.topic || !e.sequence) return true;
    auto [it, added] = last.try_emplace(*e.topic, *e.sequence);
    if (added) return true;
    if (*e.sequence <= it->second) return false;
    it->second = *e.sequence;
    return true;
  }
};

// Sessions compare by identity, also after they are gone.
bool same_session(const std::weak_ptr<Connection>& a, const std::weak_ptr<Connection>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

int run_sub(const po::variables_map& vm) {
  if (flag(vm, "verbose") && !vm["format"].defaulted()) throw UsageError("give only one of -v and --format");
  const std::string format_text = flag(vm, "verbose") ? "line" : text_value(vm, "format");
  Format format = Format::payload;
  if (format_text == "line") {
    format = Format::line;
  } else if (format_text == "json") {
    format = Format::json;
  } else if (format_text == "hex") {
    format = Format::hex;
  } else if (format_text != "payload") {
    throw UsageError("invalid value for --format: '" + format_text + "' (expected payload, json, hex or line)");
  }
  const std::uint64_t limit = vm.count("count") ? whole_number(vm, "count", 1, UINT64_MAX) : 0;
  const std::vector<std::string> filters = text_list(vm, "filter");
  const std::string from = text_value(vm, "from");
  const DeliveryOptions delivery = read_delivery_options(vm);
  auto options = read_connection_options(vm);
  const std::string worker = vm.count("worker") ? text_value(vm, "worker") : options.settings.client_id;

  install_stop_signals();
  auto held = std::make_unique<StopSignalsHeld>();
  Runtime runtime(2);
  held.reset();
  auto app = make_app_state(runtime.executor());
  SubscriptionRequest request{filters.front(), from, worker};
  // Messages are acknowledged once they are written to standard output, never on arrival: a
  // message that was queued but not printed (at --count, Ctrl+C, a lost session) is delivered
  // again to the next subscription of this worker that resumes.
  auto observer = subscribe_observed(runtime, app, options, request, Acknowledgement::by_consumer);
  // Every further filter is one more subscription of the same worker on the same session.
  for (std::size_t i = 1; i < filters.size(); ++i) {
    request.filter = filters[i];
    auto subscribed = block_on(runtime, subscribe(app, request));
    if (!subscribed) throw CommandFailure(subscribed.error().text());
  }
  std::string all;
  for (const auto& f : filters) all += (all.empty() ? "" : ", ") + f;
  std::fprintf(stderr, "zorv-cli: subscribed to %s (from %s)\n", all.c_str(), from.c_str());
  // The session whose end is the loss to mend; none when it ended before it could be looked
  // at, in which case the next end reported is its.
  std::weak_ptr<Connection> session = installed_session(runtime, app);

  // A new session resumes where this worker's acknowledgements left off, whatever the first
  // subscription's start was. Events that arrive while it is being restored are kept for the
  // main loop; a session that ends meanwhile is released at once, so that its subscribe fails
  // at once.
  std::deque<ObservedEvent> carried;
  auto resubscribe = [&]() -> Status {
    session = installed_session(runtime, app);
    if (same_session(session, {})) return fail("No active ZORV session", ErrorKind::connection_lost);
    for (const auto& filter : filters) {
      auto subscribed = asio::co_spawn(runtime.executor(), subscribe(app, {filter, "resume", worker}), asio::use_future);
      while (subscribed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        const std::size_t before = carried.size();
        (void)observer->take(carried, std::chrono::milliseconds(50));
        for (std::size_t i = before; i < carried.size(); ++i) {
          if (carried[i].kind == "disconnected") release_session(carried[i]);
        }
      }
      auto result = subscribed.get();
      if (!result) return fail(std::move(result.error()));
    }
    return {};
  };

  Printed printed;
  Backoff backoff;
  Keepalive keepalive(runtime, app, delivery.keepalive);
  std::deque<ObservedEvent> batch;
  std::string out;
  std::optional<std::string> ended;
  while (!stop_requested() && !ended && (limit == 0 || printed.count < limit)) {
    if (!carried.empty()) {
      batch.swap(carried);
    } else if (!observer->take(batch, std::chrono::milliseconds(200))) {
      break;
    }
    if (!batch.empty()) keepalive.heard();
    std::optional<std::string> lost;
    for (auto& e : batch) {
      if (e.kind == "message") {
        if ((limit != 0 && printed.count >= limit) || lost) {
          e.ack.reset();  // not printed: not acknowledged
          continue;
        }
        // A message printed before is acknowledged again (its first acknowledgement may not
        // have reached the Broker) but not printed.
        if (!printed.first_time(e)) continue;
        append_message(out, format, e);
        ++printed.count;
      } else if (e.kind == "disconnected") {
        // Only the end of the current session matters; an attempt that failed while it was
        // being restored has been replaced already.
        release_session(e);
        if (same_session(e.session, session) || same_session(session, {})) lost = e.detail.str();
      } else if (e.kind == "gap") {
        // The topic is the Broker's text: it must not reach the terminal raw.
        std::fprintf(stderr, "zorv-cli: %s: %s\n", peer_text(e.topic.value_or("")).c_str(), peer_text(e.detail).c_str());
      } else if (e.kind == "error" || e.kind == "record") {
        std::fprintf(stderr, "zorv-cli: %s\n", peer_text(e.detail).c_str());
      }
    }
    if (!out.empty()) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      if (std::fflush(stdout) != 0) {
        const int error = errno;
        // Not (completely) printed, so not acknowledged. What stdio still holds is dropped: the
        // exit must not block on a reader that has stopped reading.
        __fpurge(stdout);
        if (stop_requested()) break;
        throw CommandFailure(std::string("write to standard output: ") + std::strerror(error));
      }
      out.clear();
    }
    // The batch is on standard output: now the Broker may forget it.
    finish_on(runtime, acknowledge_task(batch));
    batch.clear();
    if (lost) {
      if (!delivery.reconnect) {
        ended = std::move(lost);
        break;
      }
      if (!reconnect(runtime, app, options, lost_reason(*lost), backoff, resubscribe)) break;
      backoff.reset();
      keepalive.heard();
      std::fprintf(stderr, "zorv-cli: reconnected; resumed %s\n", all.c_str());
      continue;
    }
    keepalive.tick();
  }
  end_observed(runtime, app, *observer, ended);
  // Interrupted before its N messages arrived: the work was not done.
  return limit != 0 && printed.count < limit && stop_requested() ? 130 : 0;
}

}  // namespace

Subcommand sub_subcommand() {
  return {"sub", "subscribe to a topic filter and print each delivered message",
          "zorv-cli sub [connection options] --filter F [--filter F]... [--from latest|earliest|resume]\n"
          "             [--worker ID] [--format payload|json|hex|line] [-v] [--count N] [--no-reconnect]\n"
          "             [--keepalive SECONDS]",
          "Prints every delivered message exactly once and in order. A line on standard error says when the\n"
          "subscription is active; retention gaps and Broker errors go there too. Stops after N messages,\n"
          "or on Ctrl+C or SIGTERM, with a clean disconnect (status 130 when N messages had not arrived).\n"
          "Each --filter is one subscription of the same worker.\n"
          "A message is acknowledged to the Broker only once it has been written to standard output: with\n"
          "--count N exactly N are, and messages not yet printed at Ctrl+C are not, so a later --from resume\n"
          "of the same worker gets them. A lost session is replaced (0.5 s doubling to 10 s between\n"
          "attempts) and resumed with --from resume; nothing is printed twice and --count counts across\n"
          "sessions. A refused login ends at once with status 1; --no-reconnect ends on the first loss.\n"
          "In --format json, \"at\" is the time the message was delivered to this client (milliseconds since the\n"
          "Unix epoch): the Broker's MESSAGE records carry no publish time.\n"
          "\nExamples:\n"
          "  zorv-cli sub --client-id c1 --username alice --password-file ~/.zorv-pw --filter 'sensors/#'\n"
          "  zorv-cli sub --client-id c1 --username alice --password-file pw --filter t --format json --count 10\n"
          "  zorv-cli sub -i c1 -u alice --password-file pw -t 'a/#' -t 'b/+' -v\n",
          &sub_options, &run_sub};
}

}  // namespace zorv::cli
