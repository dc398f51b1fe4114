// The four-line report of a failed connection: target, mode, the error chain and the next
// step chosen by the first rule whose phrase occurs in the lower-cased details.
#include <gtest/gtest.h>

#include <string>

#include "core/diagnostics/guidance.hpp"

namespace zorv {
namespace {

// Entry n is the advice of rule n in the case tables below, and the null at index 0 keeps that
// numbering one-based. Entry 10 is the fallback, expected for details such as "broken pipe" or an
// empty text that match no phrase. Inserting or moving an entry shifts the numbers the tests use.
const char* const kNextStep[] = {
    nullptr,
    "No Broker accepted the TCP connection. Confirm that the Broker is running, listening on this address and port, "
    "and not exiting because of a configuration or SQLite permission error.",
    "The target did not respond in time. Check the host, route, VPN, firewall, and TCP port 6688.",
    "The Broker host name could not be resolved. Check its spelling and the local DNS/network configuration.",
    "TLS negotiation failed. Confirm that Broker TLS is enabled, use the DNS name in its certificate, and install a "
    "certificate chain trusted by this operating system.",
    "The Broker requires TLS. Enable TLS 1.3 transport and connect with a host name that matches its trusted "
    "certificate.",
    "This is an AES-only Broker. Leave TLS off and enter the exact X25519 public key supplied through a trusted "
    "administrator channel.",
    "The Broker presented a different AES-only identity key. Verify the environment and key with the administrator "
    "before changing the saved pin.",
    "The Broker rejected the login. Verify the exact client ID and username, enabled state, current password, and the "
    "Broker authentication-cache delay after a recent change.",
    "TCP connected, but ZORV negotiation failed. Confirm that this port belongs to a compatible ZORV v1 Broker and "
    "that both sides use the same security mode.",
    "Review the Broker log for the same connection attempt and verify the listener, security mode, SQLite principal, "
    "and network path.",
};

const char kPlainMode[] = "TLS disabled (plaintext or AES-only, depending on the Broker)";
const char kPinMode[] = "TLS disabled with an AES-only Broker public-key pin";

ConnectionSettings settings(bool tls = false, std::string key = "") {
  ConnectionSettings s;
  s.host = "127.0.0.1";
  s.port = 6688;
  s.tls = tls;
  s.aes_only_broker_public_key = std::move(key);
  s.client_id = "c";
  s.username = "u";
  s.password = "p";
  return s;
}

// Returns the text after the label up to the next newline. On the last line find gives npos, and
// substr cuts the oversized count at the end of the report. A missing label gives a "(no ...)"
// text, so the comparison fails readably instead of throwing.
std::string line(const std::string& report, std::string_view label) {
  auto at = report.find(label);
  if (at == std::string::npos) return "(no " + std::string(label) + ")";
  at += label.size();
  return report.substr(at, report.find('\n', at) - at);
}

TEST(Guidance, ReportIsFourLines) {
  // The nested errors must print outermost first, joined by ": ". "REFUSED" keeps its capitals in
  // the details yet still selects rule 1, ahead of the HELLO text that alone would lead to rule 9.
  const Error error("exchange ZORV HELLO with the Broker", Error("Connect", Error("Connection REFUSED")));
  ConnectionSettings s = settings();
  // The spaces and capitals of the host must reach the Target line untouched, giving two spaces
  // after the colon and one before ":1".
  s.host = " Broker.Example ";
  s.port = 1;
  std::string expected = "Target:  Broker.Example :1\nMode: ";
  expected += kPlainMode;
  expected += "\nDetails: exchange ZORV HELLO with the Broker: Connect: Connection REFUSED\nNext step: ";
  expected += kNextStep[1];
  EXPECT_EQ(connection_error(s, error), expected);
}

TEST(Guidance, ModeFollowsTlsAndTheTrimmedPin) {
  struct Case {
    const char* name;
    bool tls;
    std::string key;
    const char* mode;
  };
  // TLS decides first, so a pin beside it changes nothing. With TLS off, the pin counts only if
  // something remains after trimming, and trimming covers Unicode spaces such as U+3000 as well as
  // ASCII ones.
  const Case cases[] = {
      {"TLS", true, "", "TLS 1.3"},
      {"TLS with a pin", true, "key", "TLS 1.3"},
      {"no pin", false, "", kPlainMode},
      {"pin of spaces", false, "   ", kPlainMode},
      {"pin of tabs and line feeds", false, "\t\n\r ", kPlainMode},
      {"pin of Unicode spaces", false, "\u3000\u00a0\u2028", kPlainMode},
      {"pin", false, "ST6C_HRGSlkmiBdiPSBTxeuOLMSpiLT-4XnsawENUx0", kPinMode},
      {"pin inside spaces", false, " k ", kPinMode},
      {"pin after a Unicode space", false, "\u00a0k", kPinMode},
  };
  for (const auto& c : cases) {
    // The newline in the label ties the match to the start of a line.
    EXPECT_EQ(line(connection_error(settings(c.tls, c.key), Error("x")), "\nMode: "), c.mode) << c.name;
  }
}

TEST(Guidance, FirstRuleWithAPhraseInTheDetailsWins) {
  struct Case {
    Error error;
    int rule;
  };
  // Several details hold phrases of two rules to pin the order: a refusal that also timed out
  // gives 1, a certificate error naming DNS gives 3 rather than 4, and failed authentication with
  // invalid magic gives 8 rather than 9. A timeout inside the HELLO exchange gives 2, so the inner
  // errors are searched too. "Broker requires TLS" must reach 5, so the bare word TLS may not
  // satisfy rule 4.
  const Case cases[] = {
      {Error("connect to the Broker", Error("Connection refused")), 1},
      {Error("connection refused after the request timed out"), 1},
      {Error("operation timed out"), 2},
      {Error("TIMEOUT"), 2},
      {Error("exchange ZORV HELLO with the Broker", Error("timed out after 10 seconds")), 2},
      {Error("DNS lookup failed"), 3},
      {Error("resolve", Error("Name or service not known")), 3},
      {Error("nodename nor servname provided, or not known"), 3},
      {Error("certificate for the wrong DNS name"), 3},
      {Error("TLS handshake failed"), 4},
      {Error("certificate verify failed"), 4},
      {Error("Unknown Issuer"), 4},
      {Error("Broker requires TLS"), 5},
      {Error("TLS-off AES broker requires a pinned X25519 public key"), 6},
      {Error("broker AES-only public key does not match the pinned key"), 7},
      {Error("AUTH rejected", Error("AUTHENTICATION_FAILED")), 8},
      {Error("authentication failed: invalid ZORV magic"), 8},
      {Error("exchange ZORV HELLO with the Broker", Error("unexpected EOF")), 9},
      {Error("invalid ZORV magic"), 9},
      {Error("Hello"), 9},
      {Error("broken pipe"), 10},
      {Error(""), 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(connection_error(settings(), c.error), "\nNext step: "), kNextStep[c.rule]) << c.error.text();
  }
}

}  // namespace
}  // namespace zorv
