/*
 * Builds the text report for a failed connection attempt from the settings and the error. The
 * error is flattened to one line, and a lower-cased copy of it is searched for known phrases in a
 * fixed table. The first rule with a matching phrase supplies the advice, and a general hint
 * stands in when none matches. The result depends only on the arguments and the constant tables.
 */
#include "core/diagnostics/guidance.hpp"

#include <array>
#include <string_view>

#include "core/base/text.hpp"

namespace zorv {

namespace {
struct Rule {
  std::array<std::string_view, 3> phrases;
  std::string_view guidance;
};

// Order is priority, since the search stops at the first rule that hits: an error holding both
// "timed out" and "tls handshake" gets the timeout advice. Phrases must be lower case, because
// they are compared with lower-cased text. Slots a rule does not fill stay empty.
constexpr Rule kRules[] = {
    {{"connection refused"},
     "No Broker accepted the TCP connection. Confirm that the Broker is running, listening on this address and port, "
     "and not exiting because of a configuration or SQLite permission error."},
    {{"timed out", "timeout"},
     "The target did not respond in time. Check the host, route, VPN, firewall, and TCP port 6688."},
    {{"dns", "name or service not known", "nodename nor servname"},
     "The Broker host name could not be resolved. Check its spelling and the local DNS/network configuration."},
    {{"tls handshake", "certificate", "unknown issuer"},
     "TLS negotiation failed. Confirm that Broker TLS is enabled, use the DNS name in its certificate, and install a "
     "certificate chain trusted by this operating system."},
    {{"requires tls"},
     "The Broker requires TLS. Enable TLS 1.3 transport and connect with a host name that matches its trusted "
     "certificate."},
    {{"pinned x25519 public key"},
     "This is an AES-only Broker. Leave TLS off and enter the exact X25519 public key supplied through a trusted "
     "administrator channel."},
    {{"public key does not match"},
     "The Broker presented a different AES-only identity key. Verify the environment and key with the administrator "
     "before changing the saved pin."},
    {{"authentication_failed", "authentication failed"},
     "The Broker rejected the login. Verify the exact client ID and username, enabled state, current password, and "
     "the Broker authentication-cache delay after a recent change."},
    {{"hello", "invalid zorv"},
     "TCP connected, but ZORV negotiation failed. Confirm that this port belongs to a compatible ZORV v1 Broker and "
     "that both sides use the same security mode."},
};

constexpr std::string_view kFallback =
    "Review the Broker log for the same connection attempt and verify the listener, security mode, SQLite principal, "
    "and network path.";

}  // namespace

std::string connection_error(const ConnectionSettings& settings, const Error& error) {
  // One line whatever the error holds: nothing in it can pass for a line of this report.
  const std::string details = one_line(error.text());
  std::string_view mode;
  // TLS takes precedence: a saved pin does not show in the mode while TLS is on. A pin of only
  // spaces counts as none.
  if (settings.tls) {
    mode = "TLS 1.3";
  } else if (!has_non_space(settings.aes_only_broker_public_key)) {
    mode = "TLS disabled (plaintext or AES-only, depending on the Broker)";
  } else {
    mode = "TLS disabled with an AES-only Broker public-key pin";
  }
  // Used for matching only; the report prints `details` in its original case.
  const std::string lowered = ascii_lower(details);
  std::string_view next = kFallback;
  for (const auto& rule : kRules) {
    bool hit = false;
    for (auto phrase : rule.phrases) {
      // Searching for an empty string succeeds at position 0, so without the empty check the
      // unused slots of the first rule would make it match every error.
      if (!phrase.empty() && lowered.find(phrase) != std::string::npos) {
        hit = true;
        break;
      }
    }
    if (hit) {
      next = rule.guidance;
      break;
    }
  }
  std::string out = "Target: " + settings.remote();
  out += "\nMode: ";
  out += mode;
  out += "\nDetails: " + details;
  out += "\nNext step: ";
  out += next;
  return out;
}

}  // namespace zorv
