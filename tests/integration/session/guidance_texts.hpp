/*
 * Holds the advice and mode texts expected from a failed connect, and joins them with the target
 * and the details into the full report. Tests compare the client's output with these strings word
 * for word, so a change of wording in the client has to be repeated here.
 */
#pragma once
// The connection guidance a failed connect answers with, as the user reads it.
#include <cstdint>
#include <string>

namespace zorv::test::guidance {

inline const std::string kRefused =
    "No Broker accepted the TCP connection. Confirm that the Broker is running, listening on this address and port, "
    "and not exiting because of a configuration or SQLite permission error.";
inline const std::string kDns =
    "The Broker host name could not be resolved. Check its spelling and the local DNS/network configuration.";
inline const std::string kTls =
    "TLS negotiation failed. Confirm that Broker TLS is enabled, use the DNS name in its certificate, and install a "
    "certificate chain trusted by this operating system.";
// Expected when the Broker's policy demands TLS and the client has it off; a handshake that was
// tried and failed gets kTls instead.
inline const std::string kRequiresTls =
    "The Broker requires TLS. Enable TLS 1.3 transport and connect with a host name that matches its trusted "
    "certificate.";
inline const std::string kPinRequired =
    "This is an AES-only Broker. Leave TLS off and enter the exact X25519 public key supplied through a trusted "
    "administrator channel.";
inline const std::string kPinMismatch =
    "The Broker presented a different AES-only identity key. Verify the environment and key with the administrator "
    "before changing the saved pin.";
inline const std::string kLogin =
    "The Broker rejected the login. Verify the exact client ID and username, enabled state, current password, and "
    "the Broker authentication-cache delay after a recent change.";
inline const std::string kNegotiation =
    "TCP connected, but ZORV negotiation failed. Confirm that this port belongs to a compatible ZORV v1 Broker and "
    "that both sides use the same security mode.";
inline const std::string kReview =
    "Review the Broker log for the same connection attempt and verify the listener, security mode, SQLite principal, "
    "and network path.";

// The mode names reflect what the client was set to. An AES-only Broker met without a pin is
// therefore still reported under this one.
inline const std::string kModePlain = "TLS disabled (plaintext or AES-only, depending on the Broker)";
inline const std::string kModePinned = "TLS disabled with an AES-only Broker public-key pin";
inline const std::string kModeTls = "TLS 1.3";

// Builds four lines with no newline at the end, so the guidance is everything after "Next step: ".
// The arguments are inserted unchanged; a line break in details would add a line.
inline std::string report(const std::string& host, std::uint16_t port, const std::string& mode,
                          const std::string& details, const std::string& next) {
  return "Target: " + host + ":" + std::to_string(port) + "\nMode: " + mode + "\nDetails: " + details +
         "\nNext step: " + next;
}

}  // namespace zorv::test::guidance
