// The management commands of zorv-cli against zorv-devbroker: list, provision, update and
// delete, with sessions of the provisioned principal in between.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixture.hpp"

namespace zorv::devbroker::test {
namespace {

// The result points into the list, so it is valid only while that list lives and is not
// reassigned. The first entry with this client ID wins; the username is not compared.
const json* find_principal(const json& list, const std::string& client_id) {
  for (const auto& p : list) {
    if (p.at("clientId") == client_id) return &p;
  }
  return nullptr;
}

TEST(Management, ProvisionedPrincipalLivesThroughUpdateAndDelete) {
  DevBroker broker;
  const json& facts = broker.facts();
  const json settings = management_settings(facts);
  Cli admin;

  auto listed = admin.ok("management_list_principals", {{"settings", settings}});
  ASSERT_NE(find_principal(listed, facts.at("clientId")), nullptr);

  // The small limit of 16 bytes and the single allowed/# right are what the refusals below run
  // into.
  json principal = {{"clientId", "svc-a"},
                    {"username", "alice"},
                    {"principalKind", "service"},
                    {"publish", {"allowed/#"}},
                    {"subscribe", {"allowed/#"}},
                    {"maxPayloadBytes", 16},
                    {"deliveryGrants", json::array()}};
  // The request carries no password. The answer does, and alice can log in only with that value.
  auto provisioned = admin.ok("management_provision_principal", {{"settings", settings}, {"principal", principal}});
  const std::string password = provisioned.value("password", "");
  EXPECT_EQ(password.size(), 43u);  // 32 random bytes in base64url
  EXPECT_EQ(provisioned.at("publish"), json({"allowed/#"}));
  // The same document a second time is refused, because the pair of client ID and username is
  // already taken.
  EXPECT_EQ(admin.error("management_provision_principal", {{"settings", settings}, {"principal", principal}}),
            "Broker management request failed (already_exists): a principal with this client ID and username exists");

  Cli alice;
  const json alice_settings = session_settings(facts, "svc-a", "alice", password);
  alice.ok("connect", {{"settings", alice_settings}});
  alice.ok("publish_utf8", {{"topic", "allowed/x"}, {"payload", "hi"}});
  EXPECT_EQ(alice.error("publish_utf8", {{"topic", "other/x"}, {"payload", "hi"}}),
            "Broker rejected PUBLISH: not_authorized (this principal may not publish to this topic)");
  // The topic is allowed and 17 bytes is one over the limit, so only the size can be the cause of
  // this refusal.
  EXPECT_EQ(alice.error("publish_utf8", {{"topic", "allowed/x"}, {"payload", std::string(17, 'x')}}),
            "Broker rejected PUBLISH: payload_too_large (the payload exceeds this principal's limit of 16 bytes)");
  // The right to allowed/# has to cover the whole requested filter, and # also matches topics
  // outside it.
  EXPECT_EQ(alice.error("subscribe", {{"filter", "#"}, {"from", "latest"}, {"workerId", "w"}}),
            "Broker rejected SUBSCRIBE: not_authorized (this principal may not subscribe to this filter)");

  // Wider rights; the Broker ends the sessions of a changed principal, the next one has them.
  principal["publish"] = {"allowed/#", "other/#"};
  // The object still has its other fields from above, so the update sends the full principal with
  // only the publish rights changed. Success is answered with null.
  EXPECT_EQ(admin.ok("management_update_principal", {{"settings", settings}, {"principal", principal}}), json());
  listed = admin.ok("management_list_principals", {{"settings", settings}});
  ASSERT_NE(find_principal(listed, "svc-a"), nullptr);
  EXPECT_EQ(find_principal(listed, "svc-a")->at("publish"), json({"allowed/#", "other/#"}));
  EXPECT_EQ(find_principal(listed, "svc-a")->at("maxPayloadBytes"), 16);
  // A new connect is needed because the update ended alice's session. The settings are the old
  // ones, so the update must have left the password valid.
  alice.ok("connect", {{"settings", alice_settings}});
  // This is the topic that was refused before the update.
  alice.ok("publish_utf8", {{"topic", "other/x"}, {"payload", "hi"}});

  EXPECT_EQ(admin.ok("management_delete_principal",
                     {{"settings", settings}, {"clientId", "svc-a"}, {"username", "alice"}}),
            json());
  listed = admin.ok("management_list_principals", {{"settings", settings}});
  EXPECT_EQ(find_principal(listed, "svc-a"), nullptr);
  // Deletion takes the login away as well: the settings that worked a moment ago now fail with
  // this code.
  EXPECT_NE(alice.error("connect", {{"settings", alice_settings}}).find("authentication_failed"), std::string::npos);
}

TEST(Management, UnknownServiceAndWrongKeyAreRefused) {
  DevBroker broker;
  const json& facts = broker.facts();
  Cli admin;
  json unknown = management_settings(facts);
  unknown["serviceId"] = "someone-else";
  // The key is right and only the service ID is wrong, yet the text is the same as for a wrong key
  // below. The answer does not tell the caller which of the two failed.
  EXPECT_EQ(admin.error("management_list_principals", {{"settings", unknown}}), "management authentication was rejected");

  // A key that is not the service's own signs nothing the Broker accepts.
  DevBroker other;
  // The address and service ID stay those of the first Broker and only the key comes from the
  // second one, so the signature is the one thing that can be refused.
  json foreign = management_settings(facts);
  foreign["privateKeyPem"] = management_settings(other.facts()).at("privateKeyPem");
  EXPECT_EQ(admin.error("management_list_principals", {{"settings", foreign}}), "management authentication was rejected");
}

TEST(Management, DemoBrokerStopsCleanlyOnSigterm) {
  DevBroker broker;
  const std::string pem = broker.facts().at("privateKeyPemFile");
  // The check before the stop matters: without it, the later check that the file is gone would
  // also pass if it had never been written.
  EXPECT_TRUE(std::filesystem::exists(pem));
  EXPECT_EQ(std::filesystem::status(pem).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(broker.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(pem));
  // The facts hand the demo password to the test, but the Broker's log must not contain it.
  EXPECT_EQ(broker.log().find(broker.facts().at("password").get<std::string>()), std::string::npos);
}

// The --db file holds password verifiers: the Broker creates it for its owner only, even when
// started under a umask that lets everyone read.
TEST(Management, PrincipalStoreFileIsOwnerOnly) {
  TempDir dir;
  const std::string db = dir.path + "/principals.db";
  // The umask belongs to the whole process and is inherited by the Broker it starts. With 0 no
  // permission bit is masked out, so owner-only access has to come from the Broker's own way of
  // creating the file.
  const mode_t old_mask = ::umask(0);
  // Declared outside the try block so that the Broker lives on after the mask is restored.
  std::unique_ptr<DevBroker> broker;
  try {
    broker = std::make_unique<DevBroker>(std::vector<std::string>{"--db", db});
  } catch (...) {
    ::umask(old_mask);
    // The mask is put back on this path too; otherwise later tests in this process would run with
    // 0.
    throw;
  }
  ::umask(old_mask);
  Cli admin;
  // A request that is answered with at least one principal shows that the Broker is up and its
  // store in use before the file is examined.
  EXPECT_FALSE(admin.ok("management_list_principals", {{"settings", management_settings(broker->facts())}}).empty());
  ASSERT_TRUE(std::filesystem::exists(db));
  EXPECT_EQ(std::filesystem::status(db).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(broker->stop(), 0);
}

}  // namespace
}  // namespace zorv::devbroker::test
