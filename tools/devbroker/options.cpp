/*
 * Turns the argument list into a CommandLine in one pass from left to right, stopping at the first
 * error. Each argument is split into a name and an optional inline value, and small lambdas then
 * fetch or refuse a value for it; fetching may consume the next argument. Rules that involve two
 * options wait until the loop is done, since options may come in any order. A repeated option
 * overwrites the earlier value, except --service, which adds to a list. Paths are stored as text
 * and not opened here.
 */
#include "tools/devbroker/options.hpp"

#include <charconv>
#include <optional>

#include "core/crypto/base64url.hpp"
#include "tools/devbroker/principal_rules.hpp"

namespace zorv::devbroker {

namespace {

// The whole text must be the number: "80x" parses as 80 but stops before the x and is refused.
// Empty text, a leading "+" or space, and values too large for T are refused as well.
template <class T>
std::optional<T> number(std::string_view text, T min, T max) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

Result<ServiceIdentity> service_of(std::string_view text) {
  const Error bad("invalid --service (expected ID:PUBLICKEY with a base64url Ed25519 public key)");
  // Splitting at the last colon turns "a:b:KEY" into "a:b" and "KEY", which works because
  // base64url has no colon. valid_identity then decides whether the identifier is acceptable.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail(bad);
  ServiceIdentity s;
  s.id = std::string(text.substr(0, colon));
  auto key = base64url_decode(text.substr(colon + 1));
  // The size test protects the copy below, which writes into a fixed array of 32 bytes.
  if (!valid_identity(s.id) || !key || key->size() != 32) return fail(bad);
  std::copy(key->begin(), key->end(), s.public_key.begin());
  return s;
}

}  // namespace

Result<CommandLine> parse_command_line(std::span<const std::string_view> args) {
  CommandLine out;
  BrokerOptions& o = out.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inline_value;
    // Only the first "=" separates, so "--db=a=b" gives the value "a=b". Arguments without the
    // leading "--" are never split.
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // For options that are either present or not. "--demo=no" is refused because ignoring the
    // value would switch the option on; "--demo=" is refused too.
    auto flag = [&]() -> Status {
      if (inline_value) return fail(std::string(name) + " takes no value");
      return {};
    };
    // Advancing i consumes the next argument so that the loop does not read it as an option. It is
    // taken as it stands, even with leading dashes. An inline value may be empty: "--db=" yields
    // empty text, not an error.
    auto value = [&]() -> Result<std::string_view> {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
      return args[++i];
    };
    auto invalid = [&] { return fail("invalid value for " + std::string(name)); };

    // Declared outside the branches so that a refusal from flag() survives until the check that
    // ends the loop body.
    Status flag_ok;
    // Parsing goes on after --help and --version, so an error in a later argument still wins over
    // them.
    if (name == "--help" || name == "-h") {
      out.help = true;
    } else if (name == "--version") {
      out.version = true;
    } else if (name == "--tls-required") {
      if (flag_ok = flag(); flag_ok) o.tls_required = true;
    } else if (name == "--encryption-required") {
      if (flag_ok = flag(); flag_ok) o.encryption_required = true;
    } else if (name == "--demo") {
      if (flag_ok = flag(); flag_ok) o.demo = true;
    } else {
      // The result is not examined until the name is known to be valid, so an unknown option at
      // the end of the line is reported as unknown and not as lacking a value. Every option that
      // takes a value must be in this list.
      auto v = value();
      if (name != "--host" && name != "--port" && name != "--management-port" && name != "--tls-cert" &&
          name != "--tls-key" && name != "--aes-key-file" && name != "--db" && name != "--state-dir" &&
          name != "--service" && name != "--retention" && name != "--max-connections" &&
          name != "--max-queued-bytes" && name != "--handshake-timeout" && name != "--idle-timeout") {
        return fail("unknown option " + std::string(name));
      }
      if (!v) return fail(std::move(v).error());
      const std::string_view text = *v;
      if (name == "--host") {
        // An empty host is refused, whereas the path options below accept empty text, which equals
        // their default of not being set.
        if (text.empty()) return invalid();
        o.host = std::string(text);
      } else if (name == "--port" || name == "--management-port") {
        // Port 0 is allowed and asks for a free port. The upper bound makes the cast to 16 bits
        // lossless.
        auto port = number<std::uint32_t>(text, 0, 65535);
        if (!port) return invalid();
        (name == "--port" ? o.port : o.management_port) = static_cast<std::uint16_t>(*port);
      } else if (name == "--tls-cert") {
        o.tls_cert = std::string(text);
      } else if (name == "--tls-key") {
        o.tls_key = std::string(text);
      } else if (name == "--aes-key-file") {
        o.aes_key_file = std::string(text);
      } else if (name == "--db") {
        o.db = std::string(text);
      } else if (name == "--state-dir") {
        o.state_dir = std::string(text);
      } else if (name == "--service") {
        auto s = service_of(text);
        if (!s) return fail(std::move(s).error());
        o.services.push_back(std::move(*s));
      } else if (name == "--retention") {
        auto n = number<std::size_t>(text, 1, 1'000'000);
        if (!n) return invalid();
        o.retention = *n;
      } else if (name == "--max-connections") {
        auto n = number<std::size_t>(text, 1, 100'000);
        if (!n) return invalid();
        o.max_connections = *n;
      } else if (name == "--max-queued-bytes") {
        // The range is 64 KiB to 4 GiB. The upper bound needs the std::size_t operand because
        // shifting a 32-bit one by 32 is undefined.
        auto n = number<std::size_t>(text, 1u << 16, std::size_t{1} << 32);
        if (!n) return invalid();
        o.max_queued_bytes = *n;
      } else {
        // Only the two timeouts are left here, as the list above has turned away other names. A
        // new option needs its own branch before this one, or its value would be stored as the
        // idle timeout. The limit is one day in seconds.
        auto n = number<std::int64_t>(text, 1, 86'400);
        if (!n) return invalid();
        (name == "--handshake-timeout" ? o.handshake_timeout : o.idle_timeout) = std::chrono::seconds(*n);
      }
    }
    if (!flag_ok) return fail(std::move(flag_ok).error());
  }
  // After this check a certificate implies a key, which lets tls() look at the certificate alone.
  if (o.tls_cert.empty() != o.tls_key.empty()) return fail("--tls-cert and --tls-key must be given together");
  if (o.tls_required && !o.tls()) return fail("--tls-required needs --tls-cert");
  return out;
}

// The defaults quoted here are plain text, separate from the initialisers in BrokerOptions, so
// both must change together.
std::string usage_text() {
  return R"(usage: zorv-devbroker [options] | --help | --version
A small ZORV Broker for trying the client and for end-to-end tests. Local use only.

  --host ADDR               address to listen on (default 127.0.0.1)
  --port N                  stream and UDP port (default 6688; 0 picks a free port)
  --management-port N       management port (default 6689; 0 picks a free port)
  --tls-cert FILE           PEM certificate chain; enables TLS 1.3 on the stream port
  --tls-key FILE            PEM private key of that certificate
  --tls-required            refuse sessions that do not use TLS
  --encryption-required     protect records: with TLS by a KEY exchange, without TLS
                            by the AES-only X25519 key agreement
  --aes-key-file FILE       the AES-only static X25519 private key (base64url);
                            created with mode 0600 when missing, else one key per run
  --db FILE                 SQLite principal store (default: in memory); it also keeps
                            topic numbering and resume positions from one run to the next
  --demo                    create a demo principal and management service identity
  --state-dir DIR           where --demo writes the service's private key PEM and
                            demo.json (the demo JSON line), both mode 0600
  --service ID:PUBLICKEY    accept a management service with this Ed25519 public key
  --retention N             messages retained per topic (default 4096)
  --max-connections N       concurrent stream connections (default 256)
  --max-queued-bytes N      output queued per connection before it is dropped (default 8 MiB)
  --handshake-timeout S     seconds allowed until a session is authenticated (default 15)
  --idle-timeout S          seconds a session may stay silent (default 300)
  --help                    show this text
  --version                 show the version
)";
}

}  // namespace zorv::devbroker
