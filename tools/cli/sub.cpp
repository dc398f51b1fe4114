// zorv-cli sub: subscribe and print every delivered message as it arrives.
#include <cstdio>
#include <deque>

#include "core/base/text.hpp"
#include "core/crypto/base64url.hpp"
#include "core/session/commands.hpp"
#include "core/session/observer.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/output.hpp"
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
  d.add(connection_options()).add(common_options());
  return d;
}

enum class Format { payload, json, hex, line };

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
  auto options = read_connection_options(vm);
  const std::string worker = vm.count("worker") ? text_value(vm, "worker") : options.client_id;

  install_stop_signals();
  Runtime runtime(2);
  auto app = make_app_state(runtime.executor());
  json args = json::object();
  args["filter"] = filters.front();
  args["from"] = from;
  args["workerId"] = worker;
  auto observer = subscribe_observed(runtime, app, options, args);
  // Every further filter is one more subscription of the same worker on the same session.
  for (std::size_t i = 1; i < filters.size(); ++i) {
    args["filter"] = filters[i];
    auto subscribed = block_on(runtime, subscribe_command(app, args));
    if (!subscribed) throw CommandFailure(subscribed.error().text());
  }
  std::string all;
  for (const auto& f : filters) all += (all.empty() ? "" : ", ") + f;
  std::fprintf(stderr, "zorv-cli: subscribed to %s (from %s)\n", all.c_str(), from.c_str());

  std::uint64_t printed = 0;
  std::deque<ObservedEvent> batch;
  std::string out;
  std::optional<std::string> ended;
  while (!stop_requested() && !ended && (limit == 0 || printed < limit)) {
    if (!observer->take(batch, std::chrono::milliseconds(200))) break;
    for (auto& e : batch) {
      if (e.kind == "message") {
        if (limit != 0 && printed >= limit) break;
        append_message(out, format, e);
        ++printed;
      } else if (e.kind == "disconnected") {
        ended = e.detail;
        break;
      } else if (e.kind == "gap") {
        // The topic is the Broker's text: it must not reach the terminal raw.
        std::fprintf(stderr, "zorv-cli: %s: %s\n", peer_text(e.topic.value_or("")).c_str(), peer_text(e.detail).c_str());
      } else if (e.kind == "error" || e.kind == "record") {
        std::fprintf(stderr, "zorv-cli: %s\n", peer_text(e.detail).c_str());
      }
    }
    batch.clear();
    if (!out.empty()) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
      out.clear();
    }
  }
  end_observed(runtime, app, *observer, ended);
  // Interrupted before its N messages arrived: the work was not done.
  return limit != 0 && printed < limit && stop_requested() ? 130 : 0;
}

}  // namespace

Subcommand sub_subcommand() {
  return {"sub", "subscribe to a topic filter and print each delivered message",
          "zorv-cli sub [connection options] --filter F [--filter F]... [--from latest|earliest|resume]\n"
          "             [--worker ID] [--format payload|json|hex|line] [-v] [--count N]",
          "Prints every delivered message exactly once and in order. A line on standard error says when the\n"
          "subscription is active; retention gaps and Broker errors go there too. Stops after N messages,\n"
          "or on Ctrl+C or SIGTERM, with a clean disconnect (status 130 when N messages had not arrived).\n"
          "In --format json, \"at\" is the time the message was delivered to this client (milliseconds since the\n"
          "Unix epoch): the Broker's MESSAGE records carry no publish time.\n"
          "\nExamples:\n"
          "  zorv-cli sub --client-id c1 --username alice --password-file ~/.zorv-pw --filter 'sensors/#'\n"
          "  zorv-cli sub --client-id c1 --username alice --password-file pw --filter t --format json --count 10\n"
          "  zorv-cli sub -i c1 -u alice --password-file pw -t 'a/#' -t 'b/+' -v\n",
          &sub_options, &run_sub};
}

}  // namespace zorv::cli
