// Principal shapes: reading the caller's input and the Broker's results, writing the request
// objects and the views.
#include <gtest/gtest.h>

#include "core/management/principal.hpp"
#include "core/management/principal_request.hpp"
#include "core/management/settings.hpp"

namespace zorv {
namespace {

Principal input(const char* text) {
  return principal_from_json(json::parse(text), PrincipalMembers::defaulted).value();
}

TEST(Principal, AbsentMembersTakeTheirDefaults) {
  auto p = input(R"({"clientId":"c","username":"u","principalKind":"device"})");
  EXPECT_TRUE(p.enabled);
  EXPECT_FALSE(p.max_payload_bytes);
  EXPECT_TRUE(p.publish.empty() && p.subscribe.empty() && p.delivery_grants.empty());
  auto q = input(R"({"clientId":"c","username":"u","principalKind":"k","maxPayloadBytes":null,
                     "deliveryGrants":[{"topicFilter":"t/#","deliveryMode":"shared"}]})");
  EXPECT_FALSE(q.max_payload_bytes);
  ASSERT_EQ(q.delivery_grants.size(), 1u);
  EXPECT_EQ(q.delivery_grants[0].share_group, "");
}

TEST(Principal, WrongShapesAreArgumentErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"username":"u","principalKind":"k"})", "missing field `clientId`"},
      {R"({"clientId":"c","principalKind":"k"})", "missing field `username`"},
      {R"({"clientId":"c","username":"u"})", "missing field `principalKind`"},
      {R"({"clientId":1,"username":"u","principalKind":"k"})", "invalid type for `clientId`: expected a string"},
      {R"({"clientId":"c","username":"u","principalKind":"k","enabled":null})", "invalid type for `enabled`: expected a boolean"},
      {R"({"clientId":"c","username":"u","principalKind":"k","maxPayloadBytes":-1})",
       "invalid type for `maxPayloadBytes`: expected an unsigned 64-bit integer or null"},
      {R"({"clientId":"c","username":"u","principalKind":"k","maxPayloadBytes":1.5})",
       "invalid type for `maxPayloadBytes`: expected an unsigned 64-bit integer or null"},
      {R"({"clientId":"c","username":"u","principalKind":"k","publish":["a",1]})",
       "invalid type for `publish`: expected an array of strings"},
      {R"({"clientId":"c","username":"u","principalKind":"k","subscribe":null})",
       "invalid type for `subscribe`: expected an array of strings"},
      {R"({"clientId":"c","username":"u","principalKind":"k","deliveryGrants":[{"topicFilter":"t"}]})",
       "missing field `deliveryMode`"},
      {R"({"clientId":"c","username":"u","principalKind":"k","deliveryGrants":[{"topicFilter":"t","deliveryMode":"m","shareGroup":null}]})",
       "invalid type for `shareGroup`: expected a string"},
      {R"("principal")", "invalid type: expected an object"},
  };
  for (const auto& c : cases) {
    auto p = principal_from_json(json::parse(c.json), PrincipalMembers::defaulted);
    ASSERT_FALSE(p) << c.json;
    EXPECT_EQ(p.error().text(), c.error) << c.json;
  }
}

TEST(PrincipalRequest, UpdateWithOnlyTheNamesSendsTheDefaults) {
  auto request = principal_request("updatePrincipal", input(R"({"clientId":"c","username":"u","principalKind":"device"})"), false);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->dump(),
            R"({"clientId":"c","deliveryGrants":[],"enabled":true,"maxPayloadBytes":null,"operation":"updatePrincipal",)"
            R"("principalKind":"device","publish":[],"subscribe":[],"username":"u"})");
}

TEST(PrincipalRequest, ProvisionCarriesEverythingUntrimmedWithPasswordBytes) {
  auto request = principal_request("provisionPrincipal", input(R"({"clientId":" c ","username":"u","principalKind":"k",
      "enabled":false,"maxPayloadBytes":4096,"publish":["a/+"],"subscribe":["b/#","c"],
      "deliveryGrants":[{"topicFilter":"t/#","deliveryMode":"shared"},{"shareGroup":"g","deliveryMode":"m","topicFilter":"x"}]})"),
                                   true);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->dump(),
            R"({"clientId":" c ","deliveryGrants":[{"deliveryMode":"shared","shareGroup":"","topicFilter":"t/#"},)"
            R"({"deliveryMode":"m","shareGroup":"g","topicFilter":"x"}],"enabled":false,"maxPayloadBytes":4096,)"
            R"("operation":"provisionPrincipal","passwordBytes":32,"principalKind":"k","publish":["a/+"],)"
            R"("subscribe":["b/#","c"],"username":"u"})");
}

TEST(PrincipalRequest, BlankNamesAndKindsAreRefused) {
  struct Case {
    const char* client_id;
    const char* username;
    const char* kind;
    const char* error;
  } cases[] = {
      {"", "u", "k", "Client ID and username are required"},
      {"c", " \t", "k", "Client ID and username are required"},
      {"  ", "u", "   ", "Client ID and username are required"},
      {"c", "u", "   ", "Principal kind is required"},
      {"c", "u", "", "Principal kind is required"},
  };
  for (const auto& c : cases) {
    Principal p;
    p.client_id = c.client_id;
    p.username = c.username;
    p.principal_kind = c.kind;
    auto request = principal_request("updatePrincipal", p, false);
    ASSERT_FALSE(request) << c.client_id << "/" << c.username << "/" << c.kind;
    EXPECT_EQ(request.error().text(), c.error);
  }
}

TEST(ProvisionResult, BecomesAViewEnabledWithTheInputsLimit) {
  auto principal = input(R"({"clientId":"c","username":"u","principalKind":"k","enabled":false,"maxPayloadBytes":512})");
  auto view = principal_from_provision_result(json::parse(R"({"client_id":"c","username":"u","principal_kind":"k",
      "publish":["p"],"subscribe":[],"delivery_grants":[{"topicFilter":"t","deliveryMode":"m"}],"password":"pw","enabled":false})"),
                                              principal);
  ASSERT_TRUE(view) << view.error().text();
  ProvisionedPrincipalView provisioned{std::move(*view), "pw"};
  EXPECT_EQ(to_ordered_json(provisioned).dump(),
            R"({"clientId":"c","username":"u","principalKind":"k","enabled":true,"maxPayloadBytes":512,"publish":["p"],)"
            R"("subscribe":[],"deliveryGrants":[{"topicFilter":"t","deliveryMode":"m","shareGroup":""}],"password":"pw"})");
}

TEST(ProvisionResult, MissingOrMalformedMembersInTheirOrder) {
  const json full = json::parse(R"({"client_id":"c","username":"u","principal_kind":"k","publish":[],"subscribe":[],
      "delivery_grants":[],"password":"pw"})");
  auto without = [&](const char* key) {
    json r = full;
    r.erase(key);
    return r;
  };
  auto with = [&](const char* key, json value) {
    json r = full;
    r[key] = std::move(value);
    return r;
  };
  struct Case {
    json result;
    std::string error;
  } cases[] = {
      {without("client_id"), "management response is missing client_id"},
      {with("username", ""), "management response is missing username"},
      {with("principal_kind", 3), "management response is missing principal_kind"},
      {without("publish"), "Broker management response did not include publish ACLs"},
      {with("publish", nullptr), "invalid publish ACLs: invalid type for `publish`: expected an array of strings"},
      {without("subscribe"), "Broker management response did not include subscribe ACLs"},
      {with("subscribe", json::array({1})), "invalid subscribe ACLs: invalid type for `subscribe`: expected an array of strings"},
      {without("delivery_grants"), "Broker management response did not include delivery grants"},
      {with("delivery_grants", json::array({json::object()})), "invalid delivery grants: missing field `topicFilter`"},
      {json(nullptr), "management response is missing client_id"},
      // The first failure wins.
      {[&] {
         json r = with("client_id", "");
         r.erase("publish");
         return r;
       }(),
       "management response is missing client_id"},
  };
  Principal principal;
  for (const auto& c : cases) {
    auto view = principal_from_provision_result(c.result, principal);
    ASSERT_FALSE(view) << c.result.dump();
    EXPECT_EQ(view.error().text(), c.error) << c.result.dump();
  }
}

TEST(Principal, ListEntriesNeedEveryMemberButTheLimit) {
  auto views = principals_from_json(json::parse(R"([{"clientId":"c","username":"u","principalKind":"k",
      "enabled":false,"publish":["p"],"subscribe":["s"],"deliveryGrants":[{"topicFilter":"t","deliveryMode":"m","shareGroup":"g"}],
      "note":"not passed on"}])"));
  ASSERT_TRUE(views) << views.error().text();
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ(to_ordered_json((*views)[0]).dump(),
            R"({"clientId":"c","username":"u","principalKind":"k","enabled":false,"maxPayloadBytes":null,"publish":["p"],)"
            R"("subscribe":["s"],"deliveryGrants":[{"topicFilter":"t","deliveryMode":"m","shareGroup":"g"}]})");

  const json entry = json::parse(R"({"clientId":"c","username":"u","principalKind":"k","enabled":true,
      "maxPayloadBytes":7,"publish":[],"subscribe":[],"deliveryGrants":[]})");
  for (const char* key : {"clientId", "username", "principalKind", "enabled", "publish", "subscribe", "deliveryGrants"}) {
    json broken = entry;
    broken.erase(key);
    auto out = principals_from_json(json::array({entry, broken}));
    ASSERT_FALSE(out) << key;
    EXPECT_EQ(out.error().text(), "missing field `" + std::string(key) + "`");
  }
  EXPECT_FALSE(principals_from_json(json(nullptr)));
  EXPECT_TRUE(principals_from_json(json::array()));
}

TEST(ManagementSettingsArgument, ReadsInOrderAndWipesTheCallersPem) {
  json settings = json::parse(R"({"host":"h","port":7000,"brokerPublicKey":"k","serviceId":"s","privateKeyPem":"PEM"})");
  auto read = management_settings_from_json(settings);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->private_key_pem, "PEM");
  EXPECT_EQ(settings["privateKeyPem"], "");

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"port":7000})", "missing field `host`"},
      {R"({"host":"h","port":"7000"})", "invalid type for `port`: expected an integer from 0 to 65535"},
      {R"({"host":"h","port":65536})", "invalid type for `port`: expected an integer from 0 to 65535"},
      {R"({"host":"h","port":-1})", "invalid type for `port`: expected an integer from 0 to 65535"},
      {R"({"host":"h","port":1,"serviceId":"s"})", "missing field `brokerPublicKey`"},
      {R"({"host":"h","port":1,"brokerPublicKey":"k","serviceId":"s","privateKeyPem":null})",
       "invalid type for `privateKeyPem`: expected a string"},
  };
  for (const auto& c : cases) {
    json s = json::parse(c.json);
    auto out = management_settings_from_json(s);
    ASSERT_FALSE(out) << c.json;
    EXPECT_EQ(out.error().text(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace zorv
