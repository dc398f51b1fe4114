// zorv-cli principals list|add|update|delete: principal administration over the management
// channel.
#include <cstdio>

#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/management/commands.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/session.hpp"

namespace zorv::cli {

namespace {

po::options_description management_options() {
  po::options_description d("Management options");
  d.add_options()
      ("mgmt-host", po::value<std::string>()->default_value("127.0.0.1")->value_name("H"), "management listener host")
      ("mgmt-port", po::value<std::string>()->default_value("6689")->value_name("N"), "management listener port")
      ("broker-key", po::value<std::string>()->required()->value_name("KEY"),
       "the Broker's management X25519 public key (base64url), pinned (required)")
      ("service-id", po::value<std::string>()->required()->value_name("ID"), "management service identifier (required)")
      ("key-file", po::value<std::string>()->required()->value_name("PEM"),
       "the service's Ed25519 private key, a PKCS#8 PEM file (required)");
  return d;
}

po::options_description principal_options(bool with_fields) {
  po::options_description d("Principal");
  d.add_options()
      ("client-id", po::value<std::string>()->required()->value_name("ID"), "the principal's client identifier (required)")
      ("username", po::value<std::string>()->required()->value_name("NAME"), "the principal's user name (required)");
  if (with_fields) {
    d.add_options()
        ("kind", po::value<std::string>()->required()->value_name("KIND"), "principal kind, e.g. client (required)")
        ("enabled", po::bool_switch(), "the principal may connect (the default)")
        ("disabled", po::bool_switch(), "the principal may not connect")
        ("max-payload", po::value<std::string>()->value_name("N"), "largest payload it may publish, in bytes")
        ("publish", po::value<std::vector<std::string>>()->composing()->value_name("PATTERN"),
         "topic pattern it may publish to (repeatable)")
        ("subscribe", po::value<std::vector<std::string>>()->composing()->value_name("PATTERN"),
         "topic filter pattern it may subscribe to (repeatable)")
        ("grant", po::value<std::vector<std::string>>()->composing()->value_name("FILTER:MODE[:GROUP]"),
         "delivery grant (repeatable)");
  }
  return d;
}

po::options_description list_options() {
  po::options_description d = management_options();
  d.add_options()("json", po::bool_switch(), "print the principals as one JSON array");
  d.add(common_options());
  return d;
}
po::options_description add_options() {
  po::options_description d = management_options();
  d.add(principal_options(true)).add(common_options());
  return d;
}
po::options_description delete_options() {
  po::options_description d = management_options();
  d.add(principal_options(false));
  d.add_options()("yes,y", po::bool_switch(), "do not ask for confirmation");
  d.add(common_options());
  return d;
}

json management_settings(const po::variables_map& vm) {
  json s = json::object();
  s["host"] = text_value(vm, "mgmt-host");
  s["port"] = whole_number(vm, "mgmt-port", 1, 65535);
  s["brokerPublicKey"] = text_value(vm, "broker-key");
  s["serviceId"] = text_value(vm, "service-id");
  std::string pem = read_small_file(text_value(vm, "key-file"), 64 * 1024);
  s["privateKeyPem"] = pem;
  wipe_string(pem);
  return s;
}

json principal_input(const po::variables_map& vm) {
  if (flag(vm, "enabled") && flag(vm, "disabled")) throw UsageError("give only one of --enabled and --disabled");
  json p = json::object();
  p["clientId"] = text_value(vm, "client-id");
  p["username"] = text_value(vm, "username");
  p["principalKind"] = text_value(vm, "kind");
  p["enabled"] = !flag(vm, "disabled");
  p["maxPayloadBytes"] = vm.count("max-payload") ? json(whole_number(vm, "max-payload", 0, UINT64_MAX)) : json();
  p["publish"] = text_list(vm, "publish");
  p["subscribe"] = text_list(vm, "subscribe");
  json grants = json::array();
  for (const auto& g : text_list(vm, "grant")) {
    const auto first = g.find(':');
    const auto second = first == std::string::npos ? std::string::npos : g.find(':', first + 1);
    if (first == std::string::npos || first == 0 || first + 1 == g.size() || second == first + 1) {
      throw UsageError("invalid value for --grant: '" + g + "' (expected FILTER:MODE[:GROUP])");
    }
    json grant = json::object();
    grant["topicFilter"] = g.substr(0, first);
    grant["deliveryMode"] = g.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    grant["shareGroup"] = second == std::string::npos ? std::string() : g.substr(second + 1);
    grants.push_back(std::move(grant));
  }
  p["deliveryGrants"] = std::move(grants);
  return p;
}

Result<ordered_json> run_management(awaitable<Result<ordered_json>> task) {
  Runtime runtime(1);
  auto result = block_on(runtime, std::move(task));
  runtime.stop();
  return result;
}

std::string joined(const ordered_json& list) {
  std::string out;
  for (const auto& v : list) out += (out.empty() ? "" : ",") + v.get<std::string>();
  return out.empty() ? "-" : out;
}

std::string grants_text(const ordered_json& grants) {
  std::string out;
  for (const auto& g : grants) {
    std::string one = g["topicFilter"].get<std::string>() + ":" + g["deliveryMode"].get<std::string>();
    if (!g["shareGroup"].get<std::string>().empty()) one += ":" + g["shareGroup"].get<std::string>();
    out += (out.empty() ? "" : ",") + one;
  }
  return out.empty() ? "-" : out;
}

// Display width of a cell: one column per UTF-8 character.
std::size_t width(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

int run_list(const po::variables_map& vm) {
  json args = json::object();
  args["settings"] = management_settings(vm);
  auto listed = run_management(management_list_principals(std::move(args)));
  if (!listed) throw CommandFailure(listed.error().text());
  if (flag(vm, "json")) {
    std::printf("%s\n", listed->dump(-1, ' ', false, ordered_json::error_handler_t::replace).c_str());
    return 0;
  }
  std::vector<std::vector<std::string>> rows{
      {"CLIENT ID", "USERNAME", "KIND", "ENABLED", "MAX PAYLOAD", "PUBLISH", "SUBSCRIBE", "GRANTS"}};
  for (const auto& p : *listed) {
    // Everything here was chosen by the Broker: shown as one line of bounded length per cell.
    rows.push_back({peer_text(p["clientId"].get<std::string>()), peer_text(p["username"].get<std::string>()),
                    peer_text(p["principalKind"].get<std::string>()), p["enabled"].get<bool>() ? "yes" : "no",
                    p["maxPayloadBytes"].is_null() ? "-" : std::to_string(p["maxPayloadBytes"].get<std::uint64_t>()),
                    peer_text(joined(p["publish"])), peer_text(joined(p["subscribe"])),
                    peer_text(grants_text(p["deliveryGrants"]))});
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], width(r[i]));
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      if (i + 1 < r.size()) line.append(widths[i] - width(r[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}

int run_add(const po::variables_map& vm) {
  json args = json::object();
  args["principal"] = principal_input(vm);
  args["settings"] = management_settings(vm);
  auto added = run_management(management_provision_principal(std::move(args)));
  if (!added) throw CommandFailure(added.error().text());
  // Only the password goes to standard output, so that it can be captured.
  std::string& password = (*added)["password"].get_ref<std::string&>();
  std::printf("%s\n", password.c_str());
  std::fflush(stdout);
  wipe_string(password);
  return 0;
}

int run_update(const po::variables_map& vm) {
  json args = json::object();
  args["principal"] = principal_input(vm);
  args["settings"] = management_settings(vm);
  auto updated = run_management(management_update_principal(std::move(args)));
  if (!updated) throw CommandFailure(updated.error().text());
  return 0;
}

int run_delete(const po::variables_map& vm) {
  const std::string client_id = text_value(vm, "client-id");
  const std::string username = text_value(vm, "username");
  if (!flag(vm, "yes") && stdin_is_terminal()) {
    std::fprintf(stderr, "Delete principal %s (user %s)? [y/N] ", client_id.c_str(), username.c_str());
    std::fflush(stderr);
    std::string answer;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
      if (answer.size() < 16) answer.push_back(static_cast<char>(c));
    }
    if (answer != "y" && answer != "Y" && answer != "yes") throw CommandFailure("not deleted");
  }
  json args = json::object();
  args["settings"] = management_settings(vm);
  args["clientId"] = client_id;
  args["username"] = username;
  auto deleted = run_management(management_delete_principal(std::move(args)));
  if (!deleted) throw CommandFailure(deleted.error().text());
  return 0;
}

}  // namespace

std::vector<Subcommand> principals_subcommands() {
  return {
      {"principals list", "list the Broker's principals as a table (or JSON)",
       "zorv-cli principals list [management options] [--json]",
       "Prints one aligned row per principal, or with --json one JSON array of principal objects.\n"
       "Example:\n"
       "  zorv-cli principals list --broker-key KEY --service-id ops --key-file ops.pem\n",
       &list_options, &run_list},
      {"principals add", "provision a principal; prints its generated password",
       "zorv-cli principals add [management options] --client-id ID --username NAME --kind KIND\n"
       "             [--enabled|--disabled] [--max-payload N] [--publish P]... [--subscribe P]...\n"
       "             [--grant FILTER:MODE[:GROUP]]...",
       "The password the Broker generated is printed once on standard output, and nothing else is, so\n"
       "it can be captured:  PW=$(zorv-cli principals add ...)\n"
       "Example:\n"
       "  zorv-cli principals add --broker-key KEY --service-id ops --key-file ops.pem \\\n"
       "      --client-id sensor-1 --username sensor --kind client --publish 'sensors/#'\n",
       &add_options, &run_add},
      {"principals update", "replace a principal's kind, flags, rights and grants",
       "zorv-cli principals update [management options] --client-id ID --username NAME --kind KIND\n"
       "             [--enabled|--disabled] [--max-payload N] [--publish P]... [--subscribe P]...\n"
       "             [--grant FILTER:MODE[:GROUP]]...",
       "The principal is replaced as a whole: rights not given are removed.\n", &add_options, &run_update},
      {"principals delete", "delete a principal",
       "zorv-cli principals delete [management options] --client-id ID --username NAME [--yes]",
       "On a terminal it asks for confirmation unless --yes is given.\n", &delete_options, &run_delete},
  };
}

}  // namespace zorv::cli
