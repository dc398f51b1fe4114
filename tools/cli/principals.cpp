// zorv-cli principals list|add|update|delete: principal administration over the management
// channel.
#include <cstdio>
#include <type_traits>

#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/management/commands.hpp"
#include "tools/cli/commands.hpp"
#include "tools/cli/context.hpp"
#include "tools/cli/line_protocol.hpp"
#include "tools/cli/output.hpp"
#include "tools/cli/session.hpp"

namespace zorv::cli {

namespace {

// The vocabulary zorv-cli accepts, so that a typing error is caught before anything is sent.
constexpr const char* kKinds[] = {"client", "device", "service"};
constexpr const char* kModes[] = {"broadcast", "shared"};

// Taking the array by reference lets the compiler deduce its length. The comparison is exact, so
// "Client" is not accepted for "client".
template <std::size_t N>
bool one_of(const std::string& value, const char* const (&words)[N]) {
  for (const char* w : words) {
    if (value == w) return true;
  }
  return false;
}

// The defaults and required() both leave room for a context: apply_context replaces defaulted
// values, and Boost checks required() in notify, not while parsing.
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
  // Every principals subcommand gets --context through here; apply_context recognises them by
  // their mgmt-host option and then takes the management keys.
  d.add(context_option());
  return d;
}

// Selects what principal_options declares: the identity alone (delete), the fields of a new
// principal (add), or the same fields as optional changes plus the switches that empty them
// (update).
enum class Fields { none, add, update };

po::options_description principal_options(Fields fields) {
  po::options_description d("Principal");
  d.add_options()
      ("client-id,i", po::value<std::string>()->required()->value_name("ID"), "the principal's client identifier (required)")
      ("username,u", po::value<std::string>()->required()->value_name("NAME"), "the principal's user name (required)");
  if (fields == Fields::none) return d;
  if (fields == Fields::add) {
    d.add_options()("kind", po::value<std::string>()->required()->value_name("KIND"),
                    "principal kind: client, device or service (required)");
  } else {
    // Not required for an update, where leaving it out keeps the current kind.
    d.add_options()("kind", po::value<std::string>()->value_name("KIND"), "new principal kind: client, device or service");
  }
  d.add_options()
      ("enabled", po::bool_switch(), fields == Fields::add ? "the principal may connect (the default)" : "the principal may connect")
      ("disabled", po::bool_switch(), "the principal may not connect")
      ("max-payload", po::value<std::string>()->value_name("N"), "largest payload it may publish, in bytes")
      ("publish", po::value<std::vector<std::string>>()->composing()->value_name("PATTERN"),
       "topic pattern it may publish to (repeatable)")
      ("subscribe", po::value<std::vector<std::string>>()->composing()->value_name("PATTERN"),
       "topic filter pattern it may subscribe to (repeatable)")
      ("grant", po::value<std::vector<std::string>>()->composing()->value_name("FILTER:MODE[:GROUP]"),
       "delivery grant; MODE is broadcast or shared (repeatable)");
  // An update reads a missing option as "leave as it is", so emptying a field needs a switch of
  // its own. A new principal has nothing to clear.
  if (fields == Fields::update) {
    d.add_options()
        ("clear-max-payload", po::bool_switch(), "remove the payload limit")
        ("clear-publish", po::bool_switch(), "remove every publish pattern")
        ("clear-subscribe", po::bool_switch(), "remove every subscribe pattern")
        ("clear-grants", po::bool_switch(), "remove every delivery grant");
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
  d.add(principal_options(Fields::add)).add(common_options());
  return d;
}
po::options_description update_options() {
  po::options_description d = management_options();
  d.add(principal_options(Fields::update)).add(common_options());
  return d;
}
po::options_description delete_options() {
  po::options_description d = management_options();
  d.add(principal_options(Fields::none));
  d.add_options()("yes,y", po::bool_switch(), "do not ask for confirmation");
  d.add(common_options());
  return d;
}

// The key file is read here, so the settings carry the PEM text and not the path. run_update calls
// this once and uses the result for both of its operations.
ManagementSettings management_settings(const po::variables_map& vm) {
  ManagementSettings s;
  s.host = text_value(vm, "mgmt-host");
  // The range check comes first, so the cast to 16 bits cannot cut the value.
  s.port = static_cast<std::uint16_t>(whole_number(vm, "mgmt-port", 1, 65535));
  s.broker_public_key = text_value(vm, "broker-key");
  s.service_id = text_value(vm, "service-id");
  s.private_key_pem = read_small_file(text_value(vm, "key-file"), 64 * 1024);
  return s;
}

// The management listener an error came from, as "management listener HOST:PORT".
std::string listener_name(const po::variables_map& vm) {
  std::string host = text_value(vm, "mgmt-host");
  // An IPv6 address gets brackets to keep its colons apart from the port: "::1" and 6689 give
  // "[::1]:6689". front() is reached only after a ':' was found, so the host is not empty there.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "management listener " + host + ":" + text_value(vm, "mgmt-port");
}

// Callers rely on this not returning: run_update, for one, dereferences its pointer right after
// the null check that calls it.
[[noreturn]] void management_failed(const po::variables_map& vm, const std::string& text) {
  throw CommandFailure(listener_name(vm) + ": " + text);
}

// Splits each grant at its first two colons: "jobs/#:shared:w1" becomes filter "jobs/#", mode
// "shared" and group "w1". The filter therefore ends at the first colon, and any colon after the
// second stays in the group.
std::vector<DeliveryGrant> grants_input(const po::variables_map& vm) {
  std::vector<DeliveryGrant> grants;
  for (const auto& g : text_list(vm, "grant")) {
    const auto first = g.find(':');
    // Searched only when there is a first colon, since npos + 1 would wrap to 0 and start again
    // from the beginning.
    const auto second = first == std::string::npos ? std::string::npos : g.find(':', first + 1);
    // Refuses a grant without a colon ("a"), one without a filter (":shared") and one without a
    // mode ("a:" or "a::g").
    if (first == std::string::npos || first == 0 || first + 1 == g.size() || second == first + 1) {
      throw UsageError("invalid value for --grant: '" + g + "' (expected FILTER:MODE[:GROUP])");
    }
    DeliveryGrant grant;
    grant.topic_filter = g.substr(0, first);
    // In "a:shared:g" the colons are at 1 and 8, so the mode is the 8 - 1 - 1 = 6 characters from
    // index 2.
    grant.delivery_mode = g.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    grant.share_group = second == std::string::npos ? std::string() : g.substr(second + 1);
    if (!one_of(grant.delivery_mode, kModes)) {
      throw UsageError("invalid value for --grant: '" + g + "' (the mode must be broadcast or shared)");
    }
    grants.push_back(std::move(grant));
  }
  return grants;
}

// The checks of the command line that need no Broker, in the order the options are read.
void check_principal_options(const po::variables_map& vm) {
  // required() only demands that the option is present; an empty value would pass it.
  if (is_blank(text_value(vm, "client-id")) || is_blank(text_value(vm, "username"))) {
    throw UsageError("--client-id and --username must not be blank");
  }
  if (flag(vm, "enabled") && flag(vm, "disabled")) throw UsageError("give only one of --enabled and --disabled");
  for (const char* list : {"max-payload", "publish", "subscribe", "grant"}) {
    // The switch for grants is plural: "grant" maps to "clear-grants", while "publish" maps to
    // "clear-publish".
    const std::string clear = std::string("clear-") + (std::string(list) == "grant" ? "grants" : list);
    // patched_principal sets a field first and clears it afterwards, so giving both would drop
    // what was typed.
    if (vm.count(list) && flag(vm, clear.c_str())) throw UsageError("give only one of --" + std::string(list) + " and --" + clear);
  }
  (void)grants_input(vm);
  if (vm.count("kind") && !one_of(text_value(vm, "kind"), kKinds)) {
    throw UsageError("invalid value for --kind: '" + text_value(vm, "kind") + "' (expected client, device or service)");
  }
}

// Builds a whole new principal for run_add, so an option left out means a starting value: enabled
// unless --disabled is given, and no payload limit. --enabled needs no reading here because it
// asks for that same starting value.
Principal principal_input(const po::variables_map& vm) {
  check_principal_options(vm);
  Principal p;
  p.client_id = text_value(vm, "client-id");
  p.username = text_value(vm, "username");
  p.principal_kind = text_value(vm, "kind");
  p.enabled = !flag(vm, "disabled");
  // An explicit 0 is stored as a limit. Only leaving the option out keeps the field unset, which
  // run_list shows as "-".
  if (vm.count("max-payload")) p.max_payload_bytes = whole_number(vm, "max-payload", 0, UINT64_MAX);
  p.publish = text_list(vm, "publish");
  p.subscribe = text_list(vm, "subscribe");
  p.delivery_grants = grants_input(vm);
  return p;
}

// `current` (as the Broker listed it) with what the options name changed.
Principal patched_principal(const po::variables_map& vm, Principal current) {
  // Relies on check_principal_options having refused contradictory pairs, so the order of the
  // lines does not decide between them. current is the function's own copy; the listed principal
  // is not changed.
  if (vm.count("kind")) current.principal_kind = text_value(vm, "kind");
  if (flag(vm, "enabled")) current.enabled = true;
  if (flag(vm, "disabled")) current.enabled = false;
  if (vm.count("max-payload")) current.max_payload_bytes = whole_number(vm, "max-payload", 0, UINT64_MAX);
  if (flag(vm, "clear-max-payload")) current.max_payload_bytes.reset();
  // Replaces the list instead of adding to it: with "a" and "b" stored, --publish c leaves only
  // "c".
  if (vm.count("publish")) current.publish = text_list(vm, "publish");
  if (flag(vm, "clear-publish")) current.publish.clear();
  if (vm.count("subscribe")) current.subscribe = text_list(vm, "subscribe");
  if (flag(vm, "clear-subscribe")) current.subscribe.clear();
  if (vm.count("grant")) current.delivery_grants = grants_input(vm);
  if (flag(vm, "clear-grants")) current.delivery_grants.clear();
  return current;
}

// Runs one management operation on a runtime of its own; a failure ends zorv-cli with the
// error named after the listener.
template <class T>
T run_management(const po::variables_map& vm, awaitable<Result<T>> task) {
  Runtime runtime(1);
  auto result = block_on(runtime, std::move(task));
  // Stopped before the result is examined, so the runtime has ended whether this throws or
  // returns.
  runtime.stop();
  if (!result) management_failed(vm, result.error().text());
  // For void there is no value to move, and if constexpr leaves the return out of that
  // instantiation.
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& v : list) out += (out.empty() ? "" : ",") + v;
  // The dash keeps an empty list visible as a cell in the table.
  return out.empty() ? "-" : out;
}

// Writes each grant in the form that --grant accepts, without the last colon when there is no
// group.
std::string grants_text(const std::vector<DeliveryGrant>& grants) {
  std::string out;
  for (const auto& g : grants) {
    std::string one = g.topic_filter + ":" + g.delivery_mode;
    if (!g.share_group.empty()) one += ":" + g.share_group;
    out += (out.empty() ? "" : ",") + one;
  }
  return out.empty() ? "-" : out;
}

// Display width of a cell: one column per UTF-8 character.
std::size_t width(const std::string& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the top bits 10, so masking them with 0xC0 gives 0x80; any other
  // byte starts a character. "é" is C3 A9 and counts once, where size() would count 2 and shift
  // the columns after it.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

int run_list(const po::variables_map& vm) {
  auto listed = run_management(vm, list_principals(management_settings(vm)));
  if (flag(vm, "json")) {
    // json_text escapes control characters itself, so the values need no peer_text here.
    std::printf("%s\n", json_text(to_ordered_json(listed)).c_str());
    return 0;
  }
  // The heading is an ordinary first row: it takes part in the widths, keeps rows.front() valid,
  // and is all that is printed when there are no principals.
  std::vector<std::vector<std::string>> rows{
      {"CLIENT ID", "USERNAME", "KIND", "ENABLED", "MAX PAYLOAD", "PUBLISH", "SUBSCRIBE", "GRANTS"}};
  for (const auto& p : listed) {
    // Everything here was chosen by the Broker: shown as one line of bounded length per cell.
    rows.push_back({peer_text(p.client_id), peer_text(p.username), peer_text(p.principal_kind),
                    p.enabled ? "yes" : "no", p.max_payload_bytes ? std::to_string(*p.max_payload_bytes) : "-",
                    peer_text(joined(p.publish)), peer_text(joined(p.subscribe)),
                    peer_text(grants_text(p.delivery_grants))});
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], width(r[i]));
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // Pads to the column's width plus two spaces; the last column gets none, so lines have no
      // trailing padding. In a column 9 wide, "c1" is followed by 9 - 2 + 2 = 9 spaces. The
      // subtraction cannot wrap, because widths[i] is the largest width in the column.
      if (i + 1 < r.size()) line.append(widths[i] - width(r[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}

int run_add(const po::variables_map& vm) {
  // Built before management_settings runs, so a mistake in the principal's options is reported
  // without reading the key file or contacting the Broker.
  Principal principal = principal_input(vm);
  auto added = run_management(vm, provision_principal(management_settings(vm), std::move(principal)));
  // Only the password goes to standard output, so that it can be captured. One that could not
  // be typed or kept on one line (a control character, a line break) is not printed at all.
  std::string& password = added.password;
  // Decided while the text is still there; the wipe below comes before the second use of this
  // result.
  const bool printable = !has_control(password);
  if (printable) {
    std::printf("%s\n", password.c_str());
    std::fflush(stdout);
  }
  // password refers to the field inside added, so this wipes the received string itself and not a
  // copy. It runs on both paths, before management_failed can throw.
  wipe_string(password);
  if (!printable) {
    management_failed(vm, "the Broker generated a password with a control character or a line break, which "
                          "cannot be used; it was not printed. The principal " +
                              peer_text(added.principal.client_id) +
                              " exists now: delete it, or provision it again");
  }
  return 0;
}

// Reads the principal, applies the options given and sends the whole principal back: what the
// options do not name stays as it was.
int run_update(const po::variables_map& vm) {
  // Run first, so a mistyped grant or kind is reported before the principals are fetched.
  check_principal_options(vm);
  const std::string client_id = text_value(vm, "client-id");
  const std::string username = text_value(vm, "username");
  const ManagementSettings settings = management_settings(vm);
  auto listed = run_management(vm, list_principals(settings));
  const Principal* current = nullptr;
  for (const auto& p : listed) {
    // The pair identifies a principal: the same client ID with another user name does not match.
    // The pointer leads into listed, which therefore has to live until the copy for
    // patched_principal is made.
    if (p.client_id == client_id && p.username == username) current = &p;
  }
  if (current == nullptr) {
    management_failed(vm, "no principal with client ID '" + one_line(client_id) + "' and user name '" +
                              one_line(username) + "'");
  }
  run_management(vm, update_principal(settings, patched_principal(vm, *current)));
  return 0;
}

int run_delete(const po::variables_map& vm) {
  const std::string client_id = text_value(vm, "client-id");
  const std::string username = text_value(vm, "username");
  // Asks only at a terminal. With standard input from a pipe or file, the deletion goes ahead
  // without --yes, so a script does not stop at a question.
  if (!flag(vm, "yes") && stdin_is_terminal()) {
    std::fprintf(stderr, "Delete principal %s (user %s)? [y/N] ", client_id.c_str(), username.c_str());
    std::fflush(stderr);
    std::string answer;
    (void)read_line(stdin, answer, 16);
    // Anything else means no, including a bare Enter or the end of input, both of which leave
    // answer empty. Refusal is a CommandFailure, so the caller can tell it from a completed
    // deletion.
    if (answer != "y" && answer != "Y" && answer != "yes") throw CommandFailure("not deleted");
  }
  run_management(vm, delete_principal(management_settings(vm), client_id, username));
  return 0;
}

}  // namespace

// Each entry pairs an option builder with the function that reads those options, and the two have
// to change together: run_list reads the json switch and run_delete the yes switch, which only
// their own builders declare.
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
       "A generated password with a control character or a line break is refused and not printed.\n"
       "Kinds: client, device, service. Grant modes: broadcast (every subscriber gets each message),\n"
       "shared (the workers of GROUP share the messages).\n"
       "Example:\n"
       "  zorv-cli principals add --broker-key KEY --service-id ops --key-file ops.pem \\\n"
       "      --client-id sensor-1 --username sensor --kind client --publish 'sensors/#'\n",
       &add_options, &run_add},
      {"principals update", "change a principal's kind, flags, rights or grants",
       "zorv-cli principals update [management options] --client-id ID --username NAME [--kind KIND]\n"
       "             [--enabled|--disabled] [--max-payload N|--clear-max-payload] [--publish P]...\n"
       "             [--clear-publish] [--subscribe P]... [--clear-subscribe] [--grant FILTER:MODE[:GROUP]]...\n"
       "             [--clear-grants]",
       "Changes only what its options name: it reads the principal, applies them and sends the whole\n"
       "principal back. --publish, --subscribe and --grant replace that list (repeat them for several\n"
       "entries); --clear-publish, --clear-subscribe and --clear-grants empty it.\n"
       "Kinds: client, device, service. Grant modes: broadcast, shared.\n"
       "Example:\n"
       "  zorv-cli principals update --broker-key KEY --service-id ops --key-file ops.pem \\\n"
       "      --client-id sensor-1 --username sensor --disabled\n",
       &update_options, &run_update},
      {"principals delete", "delete a principal",
       "zorv-cli principals delete [management options] --client-id ID --username NAME [--yes]",
       "On a terminal it asks for confirmation unless --yes is given.\n", &delete_options, &run_delete},
  };
}

}  // namespace zorv::cli
