// The command table: exact routing of the sixteen names, and the commands that answer
// from the application state alone when there is no session.
#include <gtest/gtest.h>

#include "unit/session/command_harness.hpp"

namespace zorv {
namespace {

// Drives commands by name through a harness that returns each answer as one string, "ok" with JSON
// or "error" with a message. The list of names is used to show that each is known and that close
// misspellings are not. The remaining tests run without a session and separate commands that can
// still answer from the application state from those that must report the missing session. Each
// test builds its own harness, so logs and state do not carry over.
const char* const kCommands[] = {
    "connect",       "disconnect",    "session_status", "publish_utf8",
    "subscribe",     "drain_events",  "clear_events",   "udp_bind",
    "udp_ping",      "tcp_ping",      "drain_monitor",  "clear_monitor",
    "management_list_principals",     "management_provision_principal",
    "management_update_principal",    "management_delete_principal",
};

TEST(CommandTable, RoutesExactlyTheSixteenNames) {
  test::CommandHarness h;
  for (std::string name : kCommands) {
    EXPECT_TRUE(is_command(name)) << name;
    std::string upper = name;
    // The shift from lower to upper case relies on each name starting with an ASCII letter from a
    // to z, giving "Connect" for "connect".
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    // The variants are a changed case, one character too many, one too few, a leading space and a
    // trailing newline. Both is_command and the actual call are asked, so the two must agree on
    // what is unknown.
    for (const std::string& near : {upper, name + "x", name.substr(0, name.size() - 1), " " + name, name + "\n"}) {
      EXPECT_FALSE(is_command(near)) << near;
      EXPECT_EQ(h.call(near), "error unknown command: " + near) << near;
    }
  }
  for (std::string other : {"", "SESSION_STATUS", "session-status", "drain", "connect_"}) {
    EXPECT_EQ(h.call(other), "error unknown command: " + other) << other;
  }
}

TEST(CommandTable, StatusAndLogsWithoutASession) {
  test::CommandHarness h;
  const std::string disconnected =
      R"(ok {"connected":false,"connectionId":null,"encrypted":false,"udpBound":false,"detail":null})";
  EXPECT_EQ(h.call("session_status"), disconnected);
  EXPECT_EQ(h.call("session_status", json::parse(R"({"ignored":1})")), disconnected);
  // Still empty after two status calls, and again on the next line after a drain, so neither
  // command may write a monitor entry.
  EXPECT_EQ(h.call("drain_monitor"), "ok []");
  EXPECT_EQ(h.call("drain_monitor"), "ok []");
  EXPECT_EQ(h.call("clear_monitor"), "ok null");
  EXPECT_EQ(h.call("drain_events"), "ok []");
  EXPECT_EQ(h.call("drain_events"), "ok []");
  EXPECT_EQ(h.call("clear_events"), "ok null");
  EXPECT_EQ(h.call("drain_events"), "ok []");
}

TEST(CommandTable, SessionCommandsNeedASessionAfterTheirArguments) {
  test::CommandHarness h;
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  // Arguments are checked before the session is looked up. Complete arguments therefore lead to
  // the session error, while a missing `topic` is reported as such even though there is no session
  // either.
  const Case cases[] = {
      {"publish_utf8", R"({"topic":"t","payload":"hello"})", "error No active ZORV session"},
      {"subscribe", R"({"filter":"t/#","from":"latest","workerId":"w1"})", "error No active ZORV session"},
      {"tcp_ping", "{}", "error No active ZORV session"},
      {"udp_ping", "{}", "error No active ZORV session"},
      {"udp_bind", "{}", "error No active ZORV session"},
      {"publish_utf8", R"({"payload":"hello"})", "error missing field `topic`"},
      {"publish_utf8", R"({"topic":"t","payload":5})", "error invalid type for `payload`: expected a string"},
      {"subscribe", R"({"filter":"t/#","from":"latest"})", "error missing field `workerId`"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.name, json::parse(c.args)), c.answer) << c.name << " " << c.args;
  // The failed commands must not have left anything in the event log.
  EXPECT_EQ(h.call("drain_events"), "ok []");
}

TEST(CommandTable, DisconnectWithoutASessionOnlyNotesTheRequest) {
  test::CommandHarness h;
  EXPECT_EQ(h.call("disconnect"), "ok null");
  auto entries = h.ok("drain_monitor");
  // Exactly one entry is expected, so disconnecting with nothing connected may log the request but
  // no closing of a connection.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["category"], "command");
  EXPECT_EQ(entries[0]["detail"], "Disconnect requested");
  // There is no connection whose addresses could be given, so both ends are null.
  EXPECT_TRUE(entries[0]["local"].is_null());
  EXPECT_TRUE(entries[0]["remote"].is_null());
  EXPECT_EQ(h.call("session_status"),
            R"(ok {"connected":false,"connectionId":null,"encrypted":false,"udpBound":false,"detail":null})");
}

TEST(CommandTable, SubscriptionCommandsAreRoutedBesideTheSixteen) {
  test::CommandHarness h;
  // These two names are commands but are absent from kCommands, so they get their own check, with
  // an added "s" as the near miss.
  for (std::string name : {"unsubscribe", "list_subscriptions"}) {
    EXPECT_TRUE(is_command(name)) << name;
    EXPECT_FALSE(is_command(name + "s")) << name;
  }
  // Listing needs no session and gives an empty list, while unsubscribe below checks its arguments
  // and then asks for a session.
  EXPECT_EQ(h.call("list_subscriptions"), "ok []");
  EXPECT_EQ(h.call("unsubscribe", json::parse(R"({"filter":"t/#","workerId":"w1"})")), "error No active ZORV session");
  EXPECT_EQ(h.call("unsubscribe", json::parse(R"({"filter":"t/#"})")), "error missing field `workerId`");
}

}  // namespace
}  // namespace zorv
