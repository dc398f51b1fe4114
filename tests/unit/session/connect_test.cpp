// connect before any handshake: argument errors, the validation of the settings, the
// guidance answered for a failed attempt, and the credential fingerprint.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "unit/session/command_harness.hpp"
#include "unit/vector_file.hpp"

namespace zorv {
namespace {

// Runs the connect command through the harness and compares its exact answer, first for settings
// that are rejected, then for an attempt refused on the loopback address. Cases that send a
// settings object start from one valid set and patch only the field under test, so nothing else
// can cause the error. After a failure the tests drain the logs and ask for the session status,
// since a failed connect must leave no session. The fingerprint tests call the function directly
// and need no connection.
json settings(json patch = json::object()) {
  json s = {{"host", "127.0.0.1"}, {"port", 6688},      {"tls", false},
            {"clientId", "client-1"}, {"username", "alice"}, {"password", "pw-1"}};
  // A merge patch replaces the fields it names and removes those set to null, so the "no password"
  // case tests a missing field, not an empty one.
  s.merge_patch(patch);
  return s;
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  asio::io_context context;
  // Port 0 lets the system pick a free port. The acceptor closes when the function returns, so a
  // later connection to that port is refused.
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

TEST(Connect, ArgumentAndValidationErrorsComeBeforeAnythingRuns) {
  test::CommandHarness h;
  const std::string required = "error Broker host, client ID, username, and password are required";
  struct Case {
    const char* name;
    json args;
    std::string answer;
  };
  // The first five cases have a wrong shape and get an error naming the field. The other six have
  // the right types but a blank value, and share one text that does not say which field is blank.
  const Case cases[] = {
      {"no settings", json::object(), "error missing field `settings`"},
      {"settings not an object", {{"settings", "127.0.0.1:6688"}}, "error invalid type for `settings`: expected an object"},
      {"no password", {{"settings", settings({{"password", nullptr}})}}, "error missing field `password`"},
      {"port as text", {{"settings", settings({{"port", "6688"}})}},
       "error invalid type for `port`: expected an integer from 0 to 65535"},
      {"port above 65535", {{"settings", settings({{"port", 70000}})}},
       "error invalid type for `port`: expected an integer from 0 to 65535"},
      {"host of spaces", {{"settings", settings({{"host", "   "}})}}, required},
      {"empty host", {{"settings", settings({{"host", ""}})}}, required},
      {"host of Unicode spaces", {{"settings", settings({{"host", "\u3000\u00a0"}})}}, required},
      {"client ID of a tab", {{"settings", settings({{"clientId", "\t"}})}}, required},
      {"username of a line feed", {{"settings", settings({{"username", "\n"}})}}, required},
      {"empty password", {{"settings", settings({{"password", ""}})}}, required},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call("connect", c.args), c.answer) << c.name;
  // Nothing was noted, no event made, no session installed.
  EXPECT_EQ(h.call("drain_monitor"), "ok []");
  EXPECT_EQ(h.call("drain_events"), "ok []");
  EXPECT_FALSE(h.ok("session_status")["connected"].get<bool>());
}

TEST(Connect, RefusedAttemptAnswersTheGuidanceAndNotesIt) {
  test::CommandHarness h;
  const std::uint16_t port = closed_port();
  const std::string remote = "127.0.0.1:" + std::to_string(port);
  // A password of spaces passes validation: the attempt reaches the network.
  const std::string answer = h.call("connect", {{"settings", settings({{"port", port}, {"password", "   "}})}});

  const std::string head = "error Target: " + remote +
                           "\nMode: TLS disabled (plaintext or AES-only, depending on the Broker)\nDetails: ";
  ASSERT_EQ(answer.substr(0, head.size()), head) << answer;
  // Drops the six characters of "error ", leaving the report that the monitor entry must repeat
  // word for word.
  const std::string report = answer.substr(6);
  const auto details_end = report.find("\nNext step: ");
  ASSERT_NE(details_end, std::string::npos) << report;
  EXPECT_NE(report.substr(0, details_end).find("Connection refused"), std::string::npos) << report;
  EXPECT_EQ(report.substr(details_end),
            "\nNext step: No Broker accepted the TCP connection. Confirm that the Broker is running, listening on "
            "this address and port, and not exiting because of a configuration or SQLite permission error.");

  auto entries = h.ok("drain_monitor");
  // Entries drain newest first: the request noted at the start is at the back, the failure at the
  // front. Further entries between them are allowed.
  ASSERT_GE(entries.size(), 2u);
  const auto& first = entries.back();
  EXPECT_EQ(first["category"], "command");
  EXPECT_EQ(first["detail"], "Connect requested for " + remote);
  EXPECT_TRUE(first["local"].is_null());
  EXPECT_EQ(first["remote"], remote);
  const auto& last = entries.front();
  EXPECT_EQ(last["category"], "terminal");
  EXPECT_EQ(last["detail"], "Connection failed: " + report);
  EXPECT_EQ(last["remote"], remote);
  EXPECT_EQ(h.call("drain_events"), "ok []");
  EXPECT_FALSE(h.ok("session_status")["connected"].get<bool>());
}

TEST(CredentialFingerprint, MatchesTheVectors) {
  for (const auto& v : test::zorv_vectors().at("credentialFingerprints")) {
    EXPECT_EQ(credential_fingerprint(v.at("runId").get<std::string>(), v.at("clientId").get<std::string>(),
                                     v.at("username").get<std::string>(), v.at("password").get<std::string>()),
              v.at("fingerprint").get<std::string>())
        << v.dump();
  }
}

TEST(CredentialFingerprint, EveryFieldBoundaryCounts) {
  const std::string run(32, 'r');
  const std::string base = credential_fingerprint(run, "client-1", "alice", "pw-1");
  // 43 characters are what 32 bytes take in unpadded URL-safe Base64: 256 bits at 6 per character,
  // rounded up.
  EXPECT_EQ(base.size(), 43u);
  EXPECT_EQ(base.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The first three move one character across a field boundary, so the joined text stays the same:
  // "client-" and "1alice" join to "client-1alice", just as "client-1" and "alice" do. A hash of
  // the plain joined fields could not tell them apart. The last two swap username and password,
  // and add a trailing space.
  const std::string moved[] = {
      credential_fingerprint(run.substr(1), "rclient-1", "alice", "pw-1"),
      credential_fingerprint(run, "client-", "1alice", "pw-1"),
      credential_fingerprint(run, "client-1", "alic", "epw-1"),
      credential_fingerprint(run, "client-1", "pw-1", "alice"),
      credential_fingerprint(run, "client-1", "alice", "pw-1 "),
  };
  for (const auto& f : moved) EXPECT_NE(f, base);

  // Each run has its own identifier, so the same credentials differ between runs.
  asio::io_context context;
  auto a = make_app_state(context.get_executor());
  auto b = make_app_state(context.get_executor());
  EXPECT_EQ(a->run_id.size(), 32u);
  EXPECT_NE(credential_fingerprint(a->run_id, "c", "u", "p"), credential_fingerprint(b->run_id, "c", "u", "p"));
}

}  // namespace
}  // namespace zorv
