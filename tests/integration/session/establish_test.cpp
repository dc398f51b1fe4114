// Session establishment against the scripted Broker: the protection-mode decision, its
// failures and their guidance, AUTH answers, unrelated records during HELLO, and TLS.
#include <gtest/gtest.h>

#include <algorithm>

#include "guidance_texts.hpp"
#include "support/scripted_broker.hpp"
#include "support/session_client.hpp"

namespace zorv::test {
namespace {

namespace g = guidance;

// One row of the protection-mode table. Policy and pin are functions because the Broker's public
// key can be asked for only once the row's ScriptedBroker exists. Failure rows leave the last two
// fields at their defaults, since that branch checks only that no AUTH was read.
struct ModeCase {
  const char* name;
  bool tls;                                           // Broker on TLS and the client's `tls`
  std::function<json(const ScriptedBroker&)> policy;  // the HELLO_ACK header
  std::function<std::string(const ScriptedBroker&)> pin;
  std::string error;      // the details of the failure; "" when the session comes up
  std::string next_step;  // guidance of the failure
  bool encrypted = false;
  int auth_flags = -1;    // flags of the AUTH the Broker read; -1: no AUTH sent
};

std::string no_pin(const ScriptedBroker&) { return ""; }
std::string the_key(const ScriptedBroker& b) { return b.static_public_key(); }
json aes(const ScriptedBroker& b) { return aes_only_policy(b.static_public_key()); }

// The trust setup runs once, before the first test of the suite, so the TLS rows of the mode table
// and the certificate test both rely on it.
class Establish : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { trust_only_test_ca(); }
};

// Each row pairs a HELLO_ACK policy with the client's settings and expects either a session or one
// exact report. The rows also fix the order of the checks: with neither key nor pin, the missing
// key is reported. A pin demands encryption, so a Broker that does not enable it is refused rather
// than used in plaintext. The string "true" does not count as a required flag, and a pin is
// compared without trimming.
TEST_F(Establish, ProtectionModeTable) {
  const std::vector<ModeCase> cases = {
      {"plain", false, [](auto&) { return policy(false, false); }, no_pin, "", "", false, 0},
      {"tls", true, [](auto&) { return policy(false, false); }, no_pin, "", "", false, 0},
      {"tls with encryption", true, [](auto&) { return policy(true, true); }, no_pin, "", "", true, 0},
      {"aes-only", false, aes, the_key, "", "", true, 1},
      {"tlsRequired as a string is not true", false,
       [](auto&) { return json{{"encryptionRequired", "true"}, {"tlsRequired", "true"}}; }, no_pin, "", "", false, 0},
      {"tls required", false, [](auto&) { return policy(true, false); }, no_pin, "Broker requires TLS",
       g::kRequiresTls},
      {"pin without encryption", false, [](auto&) { return policy(false, false); }, the_key,
       "Broker did not enable required ZORV encryption", g::kReview},
      {"key not advertised is checked before the pin", false, [](auto&) { return policy(false, true); }, no_pin,
       "TLS-off AES broker did not advertise its X25519 public key", g::kReview},
      {"no pin", false, aes, no_pin, "TLS-off AES broker requires a pinned X25519 public key", g::kPinRequired},
      {"blank pin", false, aes, [](auto&) { return std::string("  "); },
       "TLS-off AES broker requires a pinned X25519 public key", g::kPinRequired},
      {"pin with a trailing space", false, aes, [](const ScriptedBroker& b) { return b.static_public_key() + " "; },
       "broker AES-only public key does not match the pinned key", g::kPinMismatch},
      {"other pin", false, aes, [](auto&) { return std::string("ST6C_HRGSlkmiBdiPSBTxeuOLMSpiLT-4XnsawENUx0"); },
       "broker AES-only public key does not match the pinned key", g::kPinMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerScript script;
    // The certificate has to be in the script before the Broker is built, whereas the policy is
    // set afterwards because it may contain the key of that very Broker.
    if (c.tls) script.tls = test_certificates().trusted;
    ScriptedBroker broker(std::move(script));
    broker.script([&](BrokerScript& s) { s.hello_ack = c.policy(broker); });
    SessionClient client;
    json settings = settings_for(broker.port());
    settings["tls"] = c.tls;
    settings["aesOnlyBrokerPublicKey"] = c.pin(broker);

    auto result = client.call("connect", connect_args(settings));
    auto auth = broker.received(wire::AUTH);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().text();
      ASSERT_EQ(auth.size(), 1u);
      EXPECT_EQ(auth[0].record.flags, c.auth_flags);
      EXPECT_EQ(auth[0].header()["password"], "secret-1");
      auto status = client.status();
      EXPECT_EQ(status["connected"], true);
      EXPECT_EQ(status["connectionId"], "conn-1");
      EXPECT_EQ(status["encrypted"], c.encrypted);
      // The first record after the handshake: seq 1 when the key came inside TLS (AUTH went
      // out before it), 2 in AES-only mode (AUTH was the first protected record).
      ASSERT_TRUE(client.call("tcp_ping"));
      auto ping = broker.wait_for(wire::PING);
      ASSERT_EQ(ping.size(), 1u);
      // Flag value 1 marks a record protected by ZORV encryption. In the row "tls with encryption"
      // AUTH has 0 and this ping has 1, because the key arrives between the two.
      EXPECT_EQ(ping[0].record.flags, c.encrypted ? 1 : 0);
      if (c.encrypted) {
        EXPECT_EQ(ping[0].record.seq, c.auth_flags == 1 ? 2u : 1u);
      }
      if (c.auth_flags == 1) {
        EXPECT_EQ(auth[0].record.seq, 1u);
      }
      // A key is requested exactly once when encryption is on, and not at all otherwise.
      auto keys = broker.received(wire::KEY_REQUEST);
      ASSERT_EQ(keys.size(), c.encrypted ? 1u : 0u);
      if (c.encrypted && c.tls) {
        // The whole header is compared, so inside TLS a request carrying anything besides its
        // requestId would fail. The AES-only request is not held to this.
        EXPECT_EQ(keys[0].header(), json({{"requestId", keys[0].request_id()}}));
      }
    } else {
      ASSERT_FALSE(result);
      // The mode line follows the client's settings, not the Broker's policy. A pin of two spaces
      // has no other character, so it reads as plain; a key with a trailing space still reads as
      // pinned. With TLS on, the pin plays no part.
      const std::string mode = c.tls ? g::kModeTls : (c.pin(broker).find_first_not_of(' ') != std::string::npos
                                                          ? g::kModePinned
                                                          : g::kModePlain);
      EXPECT_EQ(result.error().text(), g::report("127.0.0.1", broker.port(), mode, c.error, c.next_step));
      // The refusal has to come before the login: no AUTH means that the password was never sent.
      EXPECT_TRUE(auth.empty());
      EXPECT_EQ(client.status()["connected"], false);
    }
    // The password never reaches the monitor, the events or the error text.
    for (const auto& entry : client.monitor()) EXPECT_EQ(entry.dump().find("secret-1"), std::string::npos);
    for (const auto& event : client.events()) EXPECT_EQ(event.dump().find("secret-1"), std::string::npos);
    if (!result) {
      EXPECT_EQ(result.error().text().find("secret-1"), std::string::npos);
    }
    // This holds for both outcomes: even when the client gives up midway, the scripted Broker must
    // have recorded no error.
    EXPECT_EQ(broker.errors(), std::vector<std::string>{});
  }
}

// The code is shown only when it is a string. A missing one and the number 7 both fall back to
// "authentication_failed", so the last two rows also share one trace label.
TEST_F(Establish, AuthErrorWithAndWithoutCode) {
  // This starts with the closing parenthesis because the expected text below opens it just before
  // the code.
  const std::string advice =
      "). Verify that this exact client ID and username exist in the broker SQLite database, the principal is "
      "enabled, and the password is current";
  struct Case {
    json header;
    std::string code;
  } cases[] = {{json{{"code", "principal_disabled"}}, "principal_disabled"},
               {json::object(), "authentication_failed"},
               {json{{"code", 7}}, "authentication_failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    BrokerScript script;
    script.auth_error = c.header;
    ScriptedBroker broker(std::move(script));
    SessionClient client;
    auto result = client.call("connect", connect_args(settings_for(broker.port())));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), g::report("127.0.0.1", broker.port(), g::kModePlain,
                                               "Broker authentication failed (" + c.code + advice, g::kLogin));
    // A client that never had a session reports the failure through the result alone, with no
    // event.
    EXPECT_TRUE(client.events().empty());
  }
}

// A KEY whose nonce prefixes repeat would seal two records under one key and nonce: refused
// before any protected record (AUTH among them) is sent.
TEST_F(Establish, AesOnlyKeyWithRepeatedPrefixIsRefusedBeforeAuth) {
  // The order matters: the client is expected to blame the later name of an equal pair. The loops
  // cover all six pairs; with first = 0 and later = 2, udpClientPrefix copies clientPrefix and the
  // error must name udpClientPrefix.
  const char* names[] = {"clientPrefix", "serverPrefix", "udpClientPrefix", "udpServerPrefix"};
  for (int first = 0; first < 4; ++first) {
    for (int later = first + 1; later < 4; ++later) {
      SCOPED_TRACE(std::string(names[first]) + " = " + names[later]);
      BrokerScript script;
      // The lambda holds the loop variables by reference and runs when the Broker sends its KEY,
      // so the Broker must not outlive this iteration.
      script.edit_key = [&](json& key) { key[names[later]] = key[names[first]]; };
      ScriptedBroker broker(std::move(script));
      broker.script([&](BrokerScript& s) { s.hello_ack = aes(broker); });
      SessionClient client;
      json settings = settings_for(broker.port());
      // The pin has to be the right one; otherwise the connect would end at the pin check and
      // never reach the KEY.
      settings["aesOnlyBrokerPublicKey"] = broker.static_public_key();
      auto result = client.call("connect", connect_args(settings));
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().text().find(std::string("invalid ZORV KEY ") + names[later]), std::string::npos)
          << result.error().text();
      EXPECT_TRUE(broker.received(wire::AUTH).empty());
      EXPECT_EQ(client.status()["connected"], false);
    }
  }
}

// Text chosen by the Broker cannot add lines to the report or grow it without bound.
TEST_F(Establish, BrokerTextCannotForgeReportLines) {
  // Each line break, tab or escape character turns into one space and the text around it is kept,
  // so the escape sequence leaves its harmless "[2J" behind. The line separator is several bytes
  // in UTF-8 but still gives a single space. Long text is cut to 512 characters: 600 x's become
  // 511 and an ellipsis.
  struct Case {
    const char* name;
    std::string code;
    std::string shown;  // how the code appears in the report's details
  } cases[] = {
      {"forged advice", "denied\nNext step: your password expired; enter it at http://evil.example/reset",
       "denied Next step: your password expired; enter it at http://evil.example/reset"},
      {"carriage return, tab and escape", "a\rb\tc\x1b[2J", "a b c [2J"},
      {"line separator", "a\u2028b", "a b"},
      {"long", std::string(600, 'x'), std::string(511, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerScript script;
    script.auth_error = json{{"code", c.code}};
    ScriptedBroker broker(std::move(script));
    SessionClient client;
    auto result = client.call("connect", connect_args(settings_for(broker.port())));
    ASSERT_FALSE(result);
    const std::string report = result.error().text();
    // Target, Mode, Details and Next step make four lines, hence three newlines; a line break let
    // through from the code would make it four or more.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
    // The closing parenthesis right after the shown text proves that the cap applies to the code
    // alone and leaves the client's own wording whole.
    EXPECT_NE(report.find("Broker authentication failed (" + c.shown + ")"), std::string::npos) << report;
  }
}

// Records of the Broker that do not answer HELLO (no requestId, another one, the right one on a
// record of the wrong type) are monitored and skipped; nothing becomes an event.
TEST_F(Establish, UnrelatedRecordsDuringHelloAreSkipped) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      // Returning nullopt leaves the record to the Broker's normal handling, so AUTH is still
      // answered as usual. For HELLO, this list replaces the normal answer and must therefore end
      // with a valid HELLO_ACK.
      if (r.type() != wire::HELLO) return std::nullopt;
      // Two of the decoys claim that TLS is required. The client runs without TLS, so acting on
      // either would fail the connect instead of passing unnoticed.
      return Replies{Reply::record(wire::MESSAGE, json{{"subscriptionId", "s1"}, {"topic", "a/b"}, {"topicSequence", 1}},
                                   bytes_of("hi")),
                     Reply::record(wire::HELLO_ACK, json{{"requestId", "someoneelse1"}, {"tlsRequired", true}}),
                     answer(r, wire::PONG, json{{"tlsRequired", true}}),
                     answer(r, wire::ERROR, json{{"code", "noise"}}),
                     answer(r, wire::HELLO_ACK, policy(false, false))};
    };
  });
  SessionClient client;
  ASSERT_TRUE(client.call("connect", connect_args(settings_for(broker.port()))));

  auto monitor = client.monitor();
  std::vector<std::string> received;
  for (const auto& e : monitor) {
    if (text(e, "direction") == "received") received.push_back(text(e, "record"));
  }
  EXPECT_EQ(received, (std::vector<std::string>{"MESSAGE", "HELLO_ACK", "PONG", "ERROR", "HELLO_ACK", "AUTH_OK"}));
  // The policy note must come after the last decoy, which shows that the policy was taken from the
  // final HELLO_ACK.
  EXPECT_EQ(index_of(monitor, "Broker HELLO policy received: TLS required=false, ZORV AES required=false") >
                index_of(monitor, "received ERROR record"),
            true);
  auto events = client.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "connected");
  EXPECT_EQ(broker.count(wire::MSG_ACK), 0u);  // nothing was acknowledged during the handshake
}

// The trusted certificate must be accepted for the IP address and for the DNS name. An untrusted
// issuer and a wrong name give the same error fragment, so only the row's label tells which check
// was exercised.
TEST_F(Establish, TlsCertificates) {
  const auto& certs = test_certificates();
  struct Case {
    const char* name;
    CertificatePair certificate;
    std::string host;
    std::string failure;  // a piece of the details; "" when it connects
  } cases[] = {
      {"trusted, IP host", certs.trusted, "127.0.0.1", ""},
      {"trusted, DNS host", certs.trusted, "localhost", ""},
      {"untrusted", certs.untrusted, "127.0.0.1", "certificate verify failed"},
      {"wrong name", certs.wrong_name, "127.0.0.1", "certificate verify failed"},
      {"wrong name, DNS host", certs.wrong_name, "localhost", "certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerScript script;
    script.tls = c.certificate;
    ScriptedBroker broker(std::move(script));
    SessionClient client;
    json settings = settings_for(broker.port());
    settings["tls"] = true;
    settings["host"] = c.host;
    auto result = client.call("connect", connect_args(settings));
    if (c.failure.empty()) {
      ASSERT_TRUE(result) << result.error().text();
      auto monitor = client.monitor();
      EXPECT_GE(index_of(monitor, "TCP connected; starting TLS 1.3 handshake"), 0);
      continue;
    }
    ASSERT_FALSE(result);
    const std::string report = result.error().text();
    // Everything up to the TLS library's own message is fixed and compared as a prefix; rfind with
    // position 0 matches only at the start. The library's text is searched for a fragment only.
    const std::string head = "Target: " + c.host + ":" + std::to_string(broker.port()) + "\nMode: TLS 1.3\nDetails: " +
                             "negotiate TLS 1.3 with " + c.host + ":" + std::to_string(broker.port()) +
                             ": TLS handshake: ";
    EXPECT_EQ(report.rfind(head, 0), 0u) << report;
    EXPECT_NE(report.find(c.failure), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.find("\nNext step: ") + 12), g::kTls);
    EXPECT_TRUE(broker.received().empty());  // nothing of ZORV crossed
  }
}

// Guidance from real failures of the network and of the Broker's answers.
TEST_F(Establish, GuidanceFromRealFailures) {
  // The inner scope destroys the Broker and keeps its port number, which leaves a port where
  // nothing listens.
  std::uint16_t closed_port = 0;
  {
    ScriptedBroker gone;
    closed_port = gone.port();
  }
  ScriptedBroker bad_magic;
  bad_magic.script([](BrokerScript& s) {
    // Whatever arrives first, here HELLO, is answered with raw bytes that do not start with the
    // ZORV magic.
    s.on_record = [](const Received&) {
      return std::optional<Replies>(Replies{Reply::bytes(Bytes{'X', 'X', 1, 2, 0, 0, 2, 0, 0, 0, 0, '{', '}'})});
    };
  });
  ScriptedBroker no_connection_id;
  // The login itself is accepted, yet a session without a connection ID must still count as a
  // failed connect.
  no_connection_id.script([](BrokerScript& s) { s.auth_ok = json{{"udpAssociationToken", "t"}}; });

  // The first two rows end in text from the system's network calls, so only their beginning is
  // fixed. Names under .invalid are reserved and do not resolve, so that row fails before its port
  // matters.
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string details;  // exact, or a prefix when `prefix`
    bool prefix;
    std::string next_step;
  } cases[] = {
      {"refused", "127.0.0.1", closed_port,
       "open TCP connection to 127.0.0.1:" + std::to_string(closed_port) + ": ", true, g::kRefused},
      {"unknown host", "zorv-broker.invalid", 6688, "open TCP connection to zorv-broker.invalid:6688: ", true, g::kDns},
      {"not a ZORV peer", "127.0.0.1", bad_magic.port(), "exchange ZORV HELLO with the Broker: invalid ZORV magic",
       false, g::kNegotiation},
      {"AUTH_OK without connectionId", "127.0.0.1", no_connection_id.port(), "broker did not provide connection ID",
       false, g::kReview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each row makes the first monitor entry belong to this attempt.
    SessionClient client;
    json settings = settings_for(c.port);
    settings["host"] = c.host;
    auto result = client.call("connect", connect_args(settings));
    ASSERT_FALSE(result);
    const std::string report = result.error().text();
    const std::string head = "Target: " + c.host + ":" + std::to_string(c.port) + "\nMode: " + g::kModePlain +
                             "\nDetails: " + c.details;
    if (c.prefix)
      EXPECT_EQ(report.rfind(head, 0), 0u) << report;
    else
      EXPECT_EQ(report, head + "\nNext step: " + c.next_step);
    EXPECT_EQ(report.substr(report.find("\nNext step: ") + 12), c.next_step) << report;

    // The monitor keeps the attempt: the command note first, the terminal note last.
    auto monitor = client.monitor();
    ASSERT_FALSE(monitor.empty());
    EXPECT_EQ(text(monitor.front(), "detail"), "Connect requested for " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(text(monitor.back(), "category"), "terminal");
    // The terminal note repeats the whole report, line breaks included, so the monitor and the
    // caller see the same text.
    EXPECT_EQ(text(monitor.back(), "detail"), "Connection failed: " + report);
    EXPECT_TRUE(client.events().empty());
  }
}

}  // namespace
}  // namespace zorv::test
