// The four principal-administration commands end to end against the scripted listener.
#include <gtest/gtest.h>

#include "core/management/commands.hpp"
#include "harness.hpp"

namespace zorv {
namespace {

using test::ListenerScript;
using test::ok_result;

using Command = awaitable<Result<ordered_json>> (*)(json);

// Runs `command` with `args` plus settings that reach the listener (unless args has its own,
// or `add_settings` is false).
test::Played<ordered_json> run(Command command, json args, std::string response, bool add_settings = true) {
  // The script is filled before play starts, since the listener answers from it. The outcome
  // carries both the command's result and the listener's log, which lets a test check what was
  // sent as well as what came back.
  ListenerScript script;
  script.response = std::move(response);
  return test::play<ordered_json>(script, [&](test::ScriptedListener& listener) {
    // Settings can be built only here, once the listener exists. Arguments that bring their own
    // settings are left alone, so a test can pass broken ones.
    if (add_settings && !args.contains("settings")) args["settings"] = test::settings_for(listener);
    return command(args);
  });
}

// The entry leaves out maxPayloadBytes and the grant's shareGroup and adds an unknown key. The
// listing must therefore fill in null and an empty string, and drop "extra".
const char* kEntry =
    R"({"clientId":"c","username":"u","principalKind":"device","enabled":true,"publish":["a"],"subscribe":[],)"
    R"("deliveryGrants":[{"topicFilter":"t","deliveryMode":"m"}],"extra":1})";

TEST(ManagementListPrincipals, ListsInTheBrokersOrderWithEveryKey) {
  auto played = run(management_list_principals, json::object(),
                    ok_result(R"({"principals":[)" + std::string(kEntry) +
                              R"(,{"clientId":"d","username":"v","principalKind":"k","enabled":false,"maxPayloadBytes":9,)"
                              R"("publish":[],"subscribe":["s"],"deliveryGrants":[]}]})"));
  ASSERT_TRUE(played.result) << played.result.error().text();
  EXPECT_EQ(played.log.request, R"({"operation":"listPrincipals"})");
  // Every view has the same keys in the same order, whatever the Broker left out, and the entries
  // stay in the order received. The second entry shows that a given maxPayloadBytes of 9 is passed
  // on.
  EXPECT_EQ(played.result->dump(),
            R"([{"clientId":"c","username":"u","principalKind":"device","enabled":true,"maxPayloadBytes":null,)"
            R"("publish":["a"],"subscribe":[],"deliveryGrants":[{"topicFilter":"t","deliveryMode":"m","shareGroup":""}]},)"
            R"({"clientId":"d","username":"v","principalKind":"k","enabled":false,"maxPayloadBytes":9,)"
            R"("publish":[],"subscribe":["s"],"deliveryGrants":[]}])");
}

TEST(ManagementListPrincipals, ResultShapes) {
  // A principal needs its enabled flag: unlike maxPayloadBytes it has no default when the Broker's
  // answer is read.
  json without_enabled = json::parse(kEntry);
  without_enabled.erase("enabled");
  // An empty list is a valid answer. A null result and an object without the key both count as
  // principals not included, whereas an explicit null under the key is a type error with its own
  // text.
  struct Case {
    std::string result;
    std::string outcome;  // "ok:<dump>" or the error text
  } cases[] = {
      {R"({"principals":[]})", "ok:[]"},
      {"null", "Broker management response did not include principals"},
      {"{}", "Broker management response did not include principals"},
      {R"({"principals":null})",
       "Broker management response contains invalid principal data: invalid type: expected an array of principals"},
      {R"({"principals":[)" + without_enabled.dump() + "]}",
       "Broker management response contains invalid principal data: missing field `enabled`"},
  };
  for (const auto& c : cases) {
    auto played = run(management_list_principals, json::object(), ok_result(c.result));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // substr(3) then drops "ok:".
    if (c.outcome.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(played.result) << c.result << ": " << played.result.error().text();
      EXPECT_EQ(played.result->dump(), c.outcome.substr(3)) << c.result;
    } else {
      ASSERT_FALSE(played.result) << c.result;
      EXPECT_EQ(played.result.error().text(), c.outcome) << c.result;
    }
  }
}

// The top-level keys are in snake case while those inside a grant are in camel case, and the
// command must read both. The result has no maxPayloadBytes, so the view has to get that value
// elsewhere.
const char* kProvisionResult =
    R"({"client_id":"c","username":"u","principal_kind":"device","publish":["a"],"subscribe":["b"],)"
    R"("delivery_grants":[{"topicFilter":"t","deliveryMode":"m","shareGroup":"g"}],"password":"s3cret-generated"})";

TEST(ManagementProvisionPrincipal, SendsPasswordBytesAndAnswersTheViewWithThePassword) {
  // The client ID has spaces around it, and publish, subscribe and shareGroup are left out, to
  // show what the command sends for each.
  json args = {{"principal", json::parse(R"({"clientId":" c ","username":"u","principalKind":"device","enabled":false,
      "maxPayloadBytes":2048,"deliveryGrants":[{"topicFilter":"t","deliveryMode":"m"}]})")}};
  auto played = run(management_provision_principal, args, ok_result(kProvisionResult));
  ASSERT_TRUE(played.result) << played.result.error().text();
  // The ID goes out with its spaces, the missing lists become empty arrays and the missing
  // shareGroup an empty string. The command adds passwordBytes, 32, itself. Keys appear in
  // alphabetical order because a plain json object sorts them.
  EXPECT_EQ(played.log.request,
            R"({"clientId":" c ","deliveryGrants":[{"deliveryMode":"m","shareGroup":"","topicFilter":"t"}],)"
            R"("enabled":false,"maxPayloadBytes":2048,"operation":"provisionPrincipal","passwordBytes":32,)"
            R"("principalKind":"device","publish":[],"subscribe":[],"username":"u"})");
  // The lists, the share group "g" and the password come from the Broker's answer. The limit of
  // 2048 comes from the request, since the answer does not carry it.
  EXPECT_EQ(played.result->dump(),
            R"({"clientId":"c","username":"u","principalKind":"device","enabled":true,"maxPayloadBytes":2048,)"
            R"("publish":["a"],"subscribe":["b"],"deliveryGrants":[{"topicFilter":"t","deliveryMode":"m","shareGroup":"g"}],)"
            R"("password":"s3cret-generated"})");
}

TEST(ManagementProvisionPrincipal, MalformedResultsFail) {
  json result = json::parse(kProvisionResult);
  // Makes a copy of the good result with one key changed. An empty optional erases the key, while
  // nullptr stores a JSON null, so missing and null can be tested apart.
  auto with = [&](const char* key, std::optional<json> value) {
    json r = result;
    if (value) r[key] = *value;
    else r.erase(key);
    return r.dump();
  };
  // Null and missing lists give different errors, but an empty password is treated just like a
  // missing one.
  struct Case {
    std::string result;
    std::string error;
  } cases[] = {
      {with("publish", nullptr), "invalid publish ACLs: invalid type for `publish`: expected an array of strings"},
      {with("publish", std::nullopt), "Broker management response did not include publish ACLs"},
      {with("password", std::nullopt), "management response is missing password"},
      {with("password", ""), "management response is missing password"},
      {with("client_id", std::nullopt), "management response is missing client_id"},
  };
  // These arguments are valid, so each failure can come only from the altered answer.
  json args = {{"principal", {{"clientId", "c"}, {"username", "u"}, {"principalKind", "device"}}}};
  for (const auto& c : cases) {
    auto played = run(management_provision_principal, args, ok_result(c.result));
    ASSERT_FALSE(played.result) << c.result;
    EXPECT_EQ(played.result.error().text(), c.error) << c.result;
  }
}

TEST(ManagementUpdatePrincipal, SendsTheDefaultsAndAnswersNull) {
  json args = {{"principal", {{"clientId", "c"}, {"username", "u"}, {"principalKind", "device"}}}};
  // The Broker's result is not inspected: any successful answer, even this unrelated object, must
  // come back as null.
  auto played = run(management_update_principal, args, ok_result(R"({"anything":[1]})"));
  ASSERT_TRUE(played.result) << played.result.error().text();
  EXPECT_EQ(*played.result, nullptr);
  // The defaults sent are enabled true, no payload limit and empty lists. They go out explicitly,
  // so an update names every one of these fields even when the caller gave only the three names.
  EXPECT_EQ(played.log.request,
            R"({"clientId":"c","deliveryGrants":[],"enabled":true,"maxPayloadBytes":null,"operation":"updatePrincipal",)"
            R"("principalKind":"device","publish":[],"subscribe":[],"username":"u"})");

  // The refusal has a code but no message, so the code appears in parentheses and a general text
  // takes the place of the message.
  auto refused = run(management_update_principal, args, R"({"ok":false,"error":"unknown_principal"})");
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().text(), "Broker management request failed (unknown_principal): management request failed");
}

TEST(ManagementDeletePrincipal, SendsEmptyNamesUnchanged) {
  // Delete accepts empty names and sends them as they are, whereas provision refuses a blank
  // username before it connects.
  auto played = run(management_delete_principal, {{"clientId", ""}, {"username", ""}}, ok_result("null"));
  ASSERT_TRUE(played.result) << played.result.error().text();
  EXPECT_EQ(*played.result, nullptr);
  EXPECT_EQ(played.log.request, R"({"clientId":"","operation":"deletePrincipal","username":""})");
}

TEST(ManagementCommands, ArgumentErrorsComeFirstInArgumentOrder) {
  const json good_principal = {{"clientId", "c"}, {"username", "u"}, {"principalKind", "k"}};
  // Everything but the port is present and of the right type, so 70000, above 65535, is the one
  // thing that can fail.
  const json bad_port = {{"host", "h"}, {"port", 70000}, {"brokerPublicKey", "k"}, {"serviceId", "s"}, {"privateKeyPem", "p"}};
  // Settings are checked before the other arguments: provision with a bad port and no principal
  // must report the port. Missing fields and wrong types name the field. A kind of three spaces
  // counts as blank, so the required check looks past whitespace.
  struct Case {
    const char* name;
    Command command;
    json args;
    const char* error;
  } cases[] = {
      {"list without settings", management_list_principals, json::object(), "missing field `settings`"},
      {"list with settings not an object", management_list_principals, {{"settings", "x"}},
       "invalid type for `settings`: expected an object"},
      {"list with a bad port", management_list_principals, {{"settings", bad_port}},
       "invalid type for `port`: expected an integer from 0 to 65535"},
      {"provision: settings before principal", management_provision_principal, {{"settings", bad_port}},
       "invalid type for `port`: expected an integer from 0 to 65535"},
      {"provision without principal", management_provision_principal, json::object(), "missing field `principal`"},
      {"update with enabled of the wrong type", management_update_principal,
       {{"principal", {{"clientId", "c"}, {"username", "u"}, {"principalKind", "k"}, {"enabled", "yes"}}}},
       "invalid type for `enabled`: expected a boolean"},
      {"delete without username", management_delete_principal, {{"clientId", "c"}}, "missing field `username`"},
      {"delete with a numeric clientId", management_delete_principal, {{"clientId", 1}, {"username", "u"}},
       "invalid type for `clientId`: expected a string"},
      {"update with a blank kind", management_update_principal,
       {{"principal", {{"clientId", "c"}, {"username", "u"}, {"principalKind", "   "}}}}, "Principal kind is required"},
      {"provision with a blank username", management_provision_principal,
       {{"principal", {{"clientId", " c "}, {"username", ""}, {"principalKind", "k"}}}},
       "Client ID and username are required"},
  };
  for (const auto& c : cases) {
    // The first case alone must run without the helper's settings, or its error could not arise.
    // The others get working ones unless they bring their own. The string_view makes this a
    // comparison of text rather than of pointers.
    const bool add_settings = std::string_view(c.name) != "list without settings";
    auto played = run(c.command, c.args, ok_result("null"), add_settings);
    ASSERT_FALSE(played.result) << c.name;
    EXPECT_EQ(played.result.error().text(), c.error) << c.name;
    // Arguments must be refused before a connection is opened, so the listener may not have
    // accepted one.
    EXPECT_FALSE(played.log.accepted) << c.name << ": nothing may be sent";
  }
}

}  // namespace
}  // namespace zorv
