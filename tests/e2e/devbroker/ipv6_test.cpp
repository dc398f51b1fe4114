// A Broker that listens on the IPv6 loopback only: the session, its UDP association and the
// management channel reach it with the address bare or in brackets.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace zorv::devbroker::test {
namespace {

TEST(Ipv6, SessionUdpAndManagementReachABrokerOnTheIpv6Loopback) {
  DevBroker broker({"--host", "::1"});
  const json& facts = broker.facts();
  ASSERT_EQ(facts.at("host"), "::1");
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    Cli cli;
    json session = demo_session_settings(facts);
    session["host"] = host;
    cli.ok("connect", {{"settings", session}});
    cli.ok("udp_bind");
    EXPECT_EQ(cli.ok("session_status").at("udpBound"), true);
    cli.ok("udp_ping");
    cli.ok("disconnect");

    json management = management_settings(facts);
    management["host"] = host;
    EXPECT_TRUE(cli.ok("management_list_principals", {{"settings", management}}).is_array());
  }
}

}  // namespace
}  // namespace zorv::devbroker::test
