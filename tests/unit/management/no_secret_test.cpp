// The management commands never show the service's private key, the password a Broker
// generated, or the exchange's key material: every result and error string of a set of
// successful and failing exchanges is searched for them in every usual spelling.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "core/crypto/base64url.hpp"
#include "core/management/commands.hpp"
#include "core/management/session_material.hpp"
#include "harness.hpp"
#include "support/secret_search.hpp"

namespace zorv {
namespace {

using test::Bytes;
using test::ListenerScript;
using test::leaks;
using Command = awaitable<Result<ordered_json>> (*)(json);

std::string base64(const Bytes& bytes) {
  std::string out = base64url_encode(bytes);
  for (char& ch : out) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// An unencrypted PKCS#8 PEM of a raw 32-byte key; `oid` 0x70 is Ed25519, 0x6e X25519.
std::string pkcs8_pem(const Bytes& seed, std::uint8_t oid = 0x70, const std::string& label = "PRIVATE KEY") {
  Bytes der = test::from_hex("302e020100300506032b65");
  der.push_back(oid);
  Bytes rest = test::from_hex("04220420");
  der.insert(der.end(), rest.begin(), rest.end());
  der.insert(der.end(), seed.begin(), seed.end());
  return "-----BEGIN " + label + "-----\n" + base64(der) + "\n-----END " + label + "-----\n";
}

// The usual spellings of a secret: hex (both cases) and Base64 in both alphabets, with and
// without padding; `text` adds the bytes themselves.
void add_spellings(std::map<std::string, std::string>& out, const std::string& name, const Bytes& secret,
                   bool text = false) {
  if (text) out[name] = std::string(secret.begin(), secret.end());
  std::string hex = test::to_hex(secret);
  out[name + " in hex"] = hex;
  for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  out[name + " in upper-case hex"] = hex;
  out[name + " in base64url"] = base64url_encode(secret);
  std::string b64 = base64(secret);
  out[name + " in base64"] = b64.substr(0, b64.find('='));
}

// A PEM, its Base64 body and every line of it.
void add_pem(std::map<std::string, std::string>& out, const std::string& name, const std::string& pem) {
  out[name] = pem;
  std::string body;
  std::size_t line = 0;
  for (std::size_t start = 0, end; start < pem.size(); start = end + 1) {
    end = pem.find('\n', start);
    if (end == std::string::npos) end = pem.size();
    std::string text = pem.substr(start, end - start);
    if (text.empty() || text.rfind("-----", 0) == 0) continue;
    out[name + " line " + std::to_string(++line)] = text;
    body += text;
  }
  out[name + " body"] = body;
}

TEST(NoSecret, ManagementResultsAndErrorsShowNoKeyPasswordOrKeyMaterial) {
  const std::string service_pem = test::ScriptedListener::service_pem();
  const Bytes service_seed(32, 0x55);  // the seed inside the vectors' service PEM
  ASSERT_EQ(service_pem, pkcs8_pem(service_seed));
  const std::string seed_text = "Unmistakable-other-seed-Zorv-042";
  const Bytes other_seed(seed_text.begin(), seed_text.end());
  ASSERT_EQ(other_seed.size(), 32u);
  const std::string password = "pw-Generated-Unmistakable-5Vd8q";

  std::map<std::string, std::string> secrets;
  add_pem(secrets, "service PEM", service_pem);
  add_spellings(secrets, "service seed", service_seed);
  add_pem(secrets, "other Ed25519 PEM", pkcs8_pem(other_seed));
  add_pem(secrets, "X25519 PEM", pkcs8_pem(other_seed, 0x6e));
  add_pem(secrets, "PEM with another label", pkcs8_pem(other_seed, 0x70, "ED25519 PRIVATE KEY"));
  add_spellings(secrets, "other seed", other_seed, true);
  add_spellings(secrets, "generated password", Bytes(password.begin(), password.end()), true);

  const json principal = {{"clientId", "c"}, {"username", "u"}, {"principalKind", "device"}};
  const std::string provisioned = R"({"client_id":"c","username":"u","principal_kind":"device","publish":[],)"
                                  R"("subscribe":[],"delivery_grants":[],"password":")" + password + "\"}";
  const std::string without_grants = R"({"client_id":"c","username":"u","principal_kind":"device","publish":[],)"
                                     R"("subscribe":[],"password":")" + password + "\"}";
  struct Case {
    const char* name;
    Command command;
    json args;
    std::function<void(ListenerScript&)> script;
    std::string pem;    // "" keeps the service PEM
    std::string shows;  // the start of the result or error text
  } cases[] = {
      {"list", management_list_principals, json::object(),
       [](ListenerScript& s) { s.response = R"({"ok":true,"result":{"principals":[]}})"; }, "", "[]"},
      {"update", management_update_principal, json{{"principal", principal}}, {}, "", "null"},
      {"provisioning result without grants", management_provision_principal, json{{"principal", principal}},
       [&](ListenerScript& s) { s.response = R"({"ok":true,"result":)" + without_grants + "}"; }, "",
       "Broker management response did not include delivery grants"},
      {"provisioning result that breaks off inside the password", management_provision_principal,
       json{{"principal", principal}},
       [&](ListenerScript& s) { s.response = R"({"ok":true,"result":{"password":")" + password; }, "",
       "[json.exception.parse_error"},
      {"provisioning result with a raw line feed in the password", management_provision_principal,
       json{{"principal", principal}},
       [&](ListenerScript& s) { s.response = R"({"ok":true,"result":{"password":")" + password + "\n\"}}"; }, "",
       "[json.exception.parse_error"},
      {"request refused", management_delete_principal, json{{"clientId", "c"}, {"username", "u"}},
       [](ListenerScript& s) { s.response = R"({"ok":false,"error":"denied","message":"not allowed"})"; }, "",
       "Broker management request failed (denied): not allowed"},
      {"authentication rejected", management_list_principals, json::object(),
       [](ListenerScript& s) { s.auth_result = R"({"ok":false})"; }, "", "management authentication was rejected"},
      // The listener closes the connection on a signature it cannot verify.
      {"key the listener does not know", management_list_principals, json::object(), {}, pkcs8_pem(other_seed),
       "unexpected EOF"},
      {"X25519 key", management_list_principals, json::object(), {}, pkcs8_pem(other_seed, 0x6e),
       "read Ed25519 private PEM: "},
      {"PEM with another label", management_list_principals, json::object(), {},
       pkcs8_pem(other_seed, 0x70, "ED25519 PRIVATE KEY"), "read Ed25519 private PEM: "},
      {"PEM whose body is not a key", management_list_principals, json::object(), {},
       "-----BEGIN PRIVATE KEY-----\n" + base64(other_seed) + "\n-----END PRIVATE KEY-----\n",
       "read Ed25519 private PEM: "},
  };
  add_pem(secrets, "PEM whose body is not a key", cases[std::size(cases) - 1].pem);

  std::vector<std::string> shown;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerScript script;
    if (c.script) c.script(script);
    auto played = test::play<ordered_json>(script, [&](test::ScriptedListener& listener) {
      json args = c.args;
      args["settings"] = test::settings_for(listener);
      if (!c.pem.empty()) args["settings"]["privateKeyPem"] = c.pem;
      return c.command(args);
    });
    shown.push_back(played.result ? played.result->dump() : played.result.error().text());
    EXPECT_EQ(shown.back().rfind(c.shows, 0), 0u) << shown.back();
  }

  // The one place the generated password belongs: the provisioning result, once.
  ListenerScript script;
  script.response = R"({"ok":true,"result":)" + provisioned + "}";
  auto played = test::play<ordered_json>(script, [&](test::ScriptedListener& listener) {
    return management_provision_principal(json{{"settings", test::settings_for(listener)}, {"principal", principal}});
  });
  ASSERT_TRUE(played.result) << played.result.error().text();
  EXPECT_EQ((*played.result)["password"], password);

  EXPECT_EQ(leaks(shown, secrets), std::vector<std::string>{});
}

TEST(NoSecret, ManagementErrorsShowNoKeyAgreementSecretOrSessionMaterial) {
  // With a fixed ephemeral secret and salt the session material is known, so it can be
  // looked for in the errors of exchanges that fail after the key agreement.
  const Bytes secret(32, 0x3c);
  ManagementEphemeral fixed;
  fixed.secret = Secret<32>(std::span<const std::uint8_t, 32>(secret.data(), 32));
  fixed.salt.fill(0x5a);
  fixed.timestamp = 1700000000;
  ListenerScript defaults;
  auto material = management_session_material(fixed.secret.span(), test::ScriptedListener::fixed_broker_public_key(),
                                              base64url_encode(fixed.salt), defaults.challenge);
  ASSERT_TRUE(material);

  std::map<std::string, std::string> secrets;
  add_spellings(secrets, "ephemeral secret", secret);
  add_spellings(secrets, "session material", Bytes(material->data(), material->data() + 40));
  add_spellings(secrets, "session key", Bytes(material->data(), material->data() + 32));

  struct Failure {
    std::function<void(ListenerScript&)> script;
    std::string shows;
  } failures[] = {
      {[](ListenerScript& s) { s.response = R"({"ok":false})"; }, "Broker management request failed ("},
      {[](ListenerScript& s) { s.response = "not json"; }, "[json.exception.parse_error"},
      {[](ListenerScript& s) { s.response_sequence = 1; }, "management frame was replayed or reordered"},
      {[&](ListenerScript& s) {  // the Broker's frames sealed with other material
         Secret<40> other(std::span<const std::uint8_t, 40>(material->data(), 40));
         other.data()[0] ^= 1;
         s.material = other;
       },
       "decrypt management frame"},
  };
  std::vector<std::string> shown;
  for (const auto& failure : failures) {
    ListenerScript script;
    failure.script(script);
    auto played = test::play_request(script, json{{"operation", "listPrincipals"}}, {}, {}, fixed);
    ASSERT_FALSE(played.result);
    shown.push_back(played.result.error().text());
    EXPECT_EQ(shown.back().rfind(failure.shows, 0), 0u) << shown.back();
  }
  EXPECT_EQ(leaks(shown, secrets), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorv
