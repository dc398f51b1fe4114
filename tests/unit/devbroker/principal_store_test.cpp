// The principal store and the management operations on it: passwords are kept only as
// salted verifiers, identities are data (never SQL), and provisioning returns the password once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/devbroker/hub.hpp"
#include "tools/devbroker/management_operations.hpp"
#include "tools/devbroker/password_hash.hpp"
#include "tools/devbroker/principal_store.hpp"

namespace zorv::devbroker {
namespace {

Principal principal(const std::string& client_id, const std::string& username) {
  Principal p;
  p.client_id = client_id;
  p.username = username;
  p.principal_kind = "client";
  p.publish = {"a/#"};
  return p;
}

TEST(PasswordHash, VerifiersAreSaltedAndCheckedExactly) {
  auto one = hash_password("secret", 1000);
  auto two = hash_password("secret", 1000);
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  EXPECT_EQ(one->find("secret"), std::string::npos);
  EXPECT_TRUE(verify_password("secret", *one));
  for (const char* wrong : {"Secret", "secret ", ""}) EXPECT_FALSE(verify_password(wrong, *one)) << wrong;
  for (const char* malformed : {"", "pbkdf2-sha256$1000$$", "pbkdf2-sha256$0$AAAA$AAAA", "md5$1$a$b"}) {
    EXPECT_FALSE(verify_password("secret", malformed)) << malformed;
  }
}

TEST(PrincipalStore, IdentitiesAreBoundAsData) {
  auto store = PrincipalStore::open("");
  ASSERT_TRUE(store);
  const std::string tricky = "x' OR '1'='1";
  ASSERT_EQ(store->insert(principal(tricky, "u"), *hash_password("pw", 1000)).value(), StoreChange::done);
  ASSERT_EQ(store->insert(principal("plain", "u"), *hash_password("pw", 1000)).value(), StoreChange::done);
  EXPECT_EQ(store->insert(principal("plain", "u"), *hash_password("other", 1000)).value(), StoreChange::already_exists);

  EXPECT_TRUE(store->authenticate(tricky, "u", "pw").value().has_value());
  EXPECT_FALSE(store->authenticate("x", "u", "pw").value().has_value());
  EXPECT_FALSE(store->authenticate("plain", "u", "other").value().has_value());
  EXPECT_EQ(store->remove("' OR 1=1 --", "u").value(), StoreChange::not_found);
  EXPECT_EQ(store->list().value().size(), 2u);

  auto disabled = principal("plain", "u");
  disabled.enabled = false;
  EXPECT_EQ(store->update(disabled).value(), StoreChange::done);
  EXPECT_FALSE(store->authenticate("plain", "u", "pw").value().has_value());
}

// The file holds password verifiers: created readable by its owner only, even under a umask
// that lets everyone read; a file the owner made beforehand keeps the mode the owner gave it.
TEST(PrincipalStore, CreatesItsFileForTheOwnerOnly) {
  std::string dir = (std::filesystem::temp_directory_path() / "zorv-store-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string created = dir + "/principals.db";
  const std::string existing = dir + "/existing.db";
  std::ofstream(existing).close();
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);

  const mode_t old_mask = ::umask(0);
  auto fresh = PrincipalStore::open(created);
  auto kept = PrincipalStore::open(existing);
  ::umask(old_mask);
  ASSERT_TRUE(fresh) << fresh.error().message();
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_EQ(fresh->insert(principal("c", "u"), *hash_password("pw", 1000)).value(), StoreChange::done);

  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::filesystem::remove_all(dir);
}

TEST(ManagementOperations, ProvisionUpdateDeleteAndRefusals) {
  auto store = PrincipalStore::open("");
  ASSERT_TRUE(store);
  json request = {{"operation", "provisionPrincipal"}, {"clientId", "c"},      {"username", "u"},
                  {"principalKind", "service"},        {"publish", {"a/#"}},   {"subscribe", json::array()},
                  {"deliveryGrants", {{{"topicFilter", "a/#"}, {"deliveryMode", "shared"}, {"shareGroup", "g"}}}},
                  {"enabled", true},                   {"maxPayloadBytes", 10}, {"passwordBytes", 32}};
  auto provisioned = handle_management_request(*store, request);
  ASSERT_EQ(provisioned.response.at("ok"), true) << provisioned.response.dump();
  const json& result = provisioned.response.at("result");
  const std::string password = result.at("password");
  EXPECT_EQ(password.size(), 43u);
  EXPECT_EQ(result.at("principal_kind"), "service");
  EXPECT_EQ(result.at("delivery_grants")[0].at("shareGroup"), "g");
  EXPECT_TRUE(store->authenticate("c", "u", password).value().has_value());
  EXPECT_EQ(provisioned.summary.find(password), std::string::npos);

  // Updating keeps the password; the list shows no secret.
  request["operation"] = "updatePrincipal";
  request["maxPayloadBytes"] = nullptr;
  auto updated = handle_management_request(*store, request);
  EXPECT_EQ(updated.response.at("ok"), true);
  EXPECT_EQ(updated.affected_principal, principal_key("c", "u"));
  EXPECT_TRUE(store->authenticate("c", "u", password).value().has_value());
  auto listed = handle_management_request(*store, json{{"operation", "listPrincipals"}});
  EXPECT_EQ(listed.response.at("result").at("principals")[0].at("maxPayloadBytes"), nullptr);
  EXPECT_EQ(listed.response.dump().find(password), std::string::npos);

  struct Refused {
    json request;
    const char* code;
  };
  json bad_grant = request;
  bad_grant["deliveryGrants"] = {{{"topicFilter", "a/#"}, {"deliveryMode", "shared"}}};
  json bad_pattern = request;
  bad_pattern["publish"] = {"a/#/b"};
  json short_password = request;
  short_password["operation"] = "provisionPrincipal";
  short_password["clientId"] = "new";
  short_password["passwordBytes"] = 4;
  const std::vector<Refused> refusals = {
      {json{{"operation", "dropTables"}}, "unknown_operation"},
      {json::array(), "invalid_request"},
      {json{{"operation", "updatePrincipal"}, {"clientId", "c"}}, "invalid_request"},
      {bad_grant, "invalid_principal"},
      {bad_pattern, "invalid_principal"},
      {short_password, "invalid_request"},
      {json{{"operation", "deletePrincipal"}, {"clientId", "nobody"}, {"username", "u"}}, "not_found"},
  };
  for (const auto& r : refusals) {
    auto out = handle_management_request(*store, r.request);
    EXPECT_EQ(out.response.at("ok"), false) << r.request.dump();
    EXPECT_EQ(out.response.value("error", ""), r.code) << r.request.dump();
  }

  auto deleted = handle_management_request(*store, json{{"operation", "deletePrincipal"}, {"clientId", "c"}, {"username", "u"}});
  EXPECT_EQ(deleted.response.at("ok"), true);
  EXPECT_FALSE(store->authenticate("c", "u", password).value().has_value());
}

}  // namespace
}  // namespace zorv::devbroker
