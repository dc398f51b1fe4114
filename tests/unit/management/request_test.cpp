// The whole management exchange against the scripted listener.
#include <gtest/gtest.h>

#include "core/crypto/base64url.hpp"
#include "core/management/challenge.hpp"
#include "harness.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using test::ListenerScript;
using test::management_vectors;
using test::play_request;

const json kList = {{"operation", "listPrincipals"}};

std::string challenge_line(const std::string& challenge, const std::string& key) {
  return R"({"type":"challenge","challenge":")" + challenge + R"(","brokerPublicKey":")" + key + "\"}";
}

TEST(ManagementRequest, ReproducesTheIndependentExchangeByteForByte) {
  // With the vectors' secret, salt and clock, everything the client sends is fixed. The
  // listener sends its first frame in the same write as the challenge line.
  const auto& v = management_vectors();
  test::Bytes secret = test::from_hex(v["clientSecretHex"].get<std::string>());
  test::Bytes material = test::from_hex(v["sessionMaterialHex"].get<std::string>());
  ManagementEphemeral fixed;
  fixed.secret = Secret<32>(std::span<const std::uint8_t, 32>(secret.data(), 32));
  auto salt = base64url_decode(v["salt"].get<std::string>()).value();
  std::copy(salt.begin(), salt.end(), fixed.salt.begin());
  fixed.timestamp = v["timestamp"].get<std::int64_t>();

  ListenerScript script;
  script.challenge = v["challenge"];
  script.challenge_line = challenge_line(script.challenge, v["brokerPublicKey"]) + "\n";
  script.behind_challenge = test::from_hex(v["brokerFirstFrame"]["bytesHex"].get<std::string>());
  script.material = Secret<40>(std::span<const std::uint8_t, 40>(material.data(), 40));
  script.response = R"({"ok":true,"result":{"principals":[]}})";

  auto played = play_request(
      script, v["clientFirstFrame"]["value"],
      [&](ManagementSettings& s) { s.broker_public_key = v["brokerPublicKey"]; }, {}, std::move(fixed));
  ASSERT_TRUE(played.result) << played.result.error().text();
  EXPECT_EQ(*played.result, json::parse(R"({"principals":[]})"));
  EXPECT_EQ(played.log.failure, "");
  EXPECT_EQ(played.log.auth_line, v["authenticationLine"].get<std::string>());
  EXPECT_TRUE(played.log.signature_valid);
  EXPECT_EQ(test::to_hex(played.log.request_frame), v["clientFirstFrame"]["bytesHex"].get<std::string>());
}

TEST(ManagementRequest, FreshExchangeIsSignedAndProtected) {
  auto played = play_request({}, kList);
  ASSERT_TRUE(played.result) << played.result.error().text();
  EXPECT_EQ(*played.result, nullptr);
  EXPECT_EQ(played.log.failure, "");
  EXPECT_TRUE(played.log.signature_valid);
  EXPECT_EQ(played.log.request, R"({"operation":"listPrincipals"})");
  EXPECT_EQ(played.log.request_sequence, 1u);
  EXPECT_EQ(played.log.auth["serviceId"], "svc-1");
  EXPECT_GT(played.log.auth["timestamp"].get<std::int64_t>(), 1'600'000'000);

  // A second exchange uses a new key and salt.
  auto again = play_request({}, kList);
  ASSERT_TRUE(again.result);
  EXPECT_NE(again.log.auth["clientPublicKey"], played.log.auth["clientPublicKey"]);
  EXPECT_NE(again.log.auth["salt"], played.log.auth["salt"]);
}

TEST(ManagementRequest, ScriptedBrokerVariants) {
  struct Case {
    std::string name;
    std::function<void(ListenerScript&, const std::string& key)> script;
    std::function<void(ManagementSettings&)> adjust;
    std::string outcome;  // "ok:<result JSON>" or the error text
  } cases[] = {
      {"challenge with surrounding white space and CR",
       [](ListenerScript& s, const std::string& key) { s.challenge_line = " \t" + challenge_line(s.challenge, key) + "  \r\n"; },
       {}, "ok:null"},
      {"capitalised type",
       [](ListenerScript& s, const std::string& key) {
         s.challenge_line = R"({"type":"Challenge","challenge":"c","brokerPublicKey":")" + key + "\"}\n";
       },
       {}, "Broker did not return a management challenge"},
      {"empty challenge",
       [](ListenerScript& s, const std::string& key) { s.challenge_line = challenge_line("", key) + "\n"; }, {},
       "management response is missing challenge"},
      {"challenge line not UTF-8",
       [](ListenerScript& s, const std::string& key) { s.challenge_line = challenge_line("\xC3\x28", key) + "\n"; }, {},
       "management challenge line is not valid UTF-8"},
      {"pinned key with surrounding white space", {},
       [](ManagementSettings& s) { s.broker_public_key = "  " + s.broker_public_key + "\n"; }, "ok:null"},
      {"pinned key in the standard alphabet", {},
       [](ManagementSettings& s) {
         for (char& c : s.broker_public_key) c = c == '-' ? '+' : c == '_' ? '/' : c;
         s.broker_public_key += "=";
       },
       "management Broker public key does not match the pinned key"},
      {"ok as the string true", [](ListenerScript& s, const std::string&) { s.auth_result = R"({"ok":"true"})"; }, {},
       "management authentication was rejected"},
      {"rejection with its own error and message",
       [](ListenerScript& s, const std::string&) { s.auth_result = R"({"ok":false,"error":"e","message":"m"})"; }, {},
       "management authentication was rejected"},
      {"result object", [](ListenerScript& s, const std::string&) { s.response = R"({"ok":true,"result":{"n":1}})"; }, {},
       R"(ok:{"n":1})"},
      {"ok true without result", [](ListenerScript& s, const std::string&) { s.response = R"({"ok":true})"; }, {},
       "Broker management response did not include a result"},
      {"failure with error and message",
       [](ListenerScript& s, const std::string&) {
         s.response = R"({"ok":false,"error":"principal_exists","message":"already there"})";
       },
       {}, "Broker management request failed (principal_exists): already there"},
      {"failure without error and message", [](ListenerScript& s, const std::string&) { s.response = R"({"ok":false})"; }, {},
       "Broker management request failed (management_request_failed): management request failed"},
      {"response replays the first sequence", [](ListenerScript& s, const std::string&) { s.response_sequence = 1; }, {},
       "management frame was replayed or reordered"},
      {"sequences with a gap", [](ListenerScript& s, const std::string&) {
         s.auth_sequence = 5;
         s.response_sequence = 9;
       },
       {}, "ok:null"},
  };
  for (const auto& c : cases) {
    ListenerScript script;
    if (c.script) c.script(script, test::ScriptedListener::fixed_broker_public_key());
    auto played = play_request(script, kList, c.adjust);
    if (c.outcome.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(played.result) << c.name << ": " << played.result.error().text();
      EXPECT_EQ(*played.result, json::parse(c.outcome.substr(3))) << c.name;
      EXPECT_EQ(played.log.failure, "") << c.name;
    } else {
      ASSERT_FALSE(played.result) << c.name;
      EXPECT_EQ(played.result.error().text(), c.outcome) << c.name;
    }
  }
}

TEST(ManagementRequest, ServiceIdIsSentAndSignedAsSupplied) {
  auto played = play_request({}, kList, [](ManagementSettings& s) { s.service_id = "svc-1 "; });
  ASSERT_TRUE(played.result) << played.result.error().text();
  EXPECT_EQ(played.log.auth["serviceId"], "svc-1 ");
  EXPECT_TRUE(played.log.signature_valid);
}

TEST(ManagementRequest, UnreadablePemFailsBeforeAnythingIsSentAndStaysOutOfTheError) {
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nTUlJQ0FBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\n-----END PRIVATE KEY-----\n";
  auto played = play_request({}, kList, [&](ManagementSettings& s) { s.private_key_pem = pem; });
  ASSERT_FALSE(played.result);
  EXPECT_EQ(played.result.error().message(), "read Ed25519 private PEM");
  EXPECT_NE(played.result.error().cause(), nullptr);
  EXPECT_EQ(played.result.error().text().find("TUlJQ0FB"), std::string::npos);
  EXPECT_EQ(played.log.auth_line, "");
}

TEST(ManagementRequest, KeyDerivationFailsOnlyAfterTheAuthenticationLine) {
  // A padded key passes the text comparison with an equally padded pin, then fails to decode.
  ListenerScript script;
  const std::string padded = test::ScriptedListener::fixed_broker_public_key() + "=";
  script.challenge_line = challenge_line(script.challenge, padded) + "\n";
  auto played = play_request(script, kList, [&](ManagementSettings& s) { s.broker_public_key = padded; });
  ASSERT_FALSE(played.result);
  EXPECT_EQ(played.result.error().text(), "decode management Broker public key: invalid base64url: padding is not allowed");
  EXPECT_NE(played.log.auth_line, "");
}

TEST(ManagementRequest, ChallengeLineIsCappedAt64KiB) {
  ListenerScript endless;
  endless.challenge_line = std::string(kManagementChallengeLineLimit, ' ');
  endless.hold_after_challenge = true;
  auto refused = play_request(endless, kList);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().text(), "management challenge line is too long");

  // A line of exactly the cap, LF included, is still read.
  ListenerScript padded;
  std::string line = challenge_line(padded.challenge, test::ScriptedListener::fixed_broker_public_key());
  padded.challenge_line = line + std::string(kManagementChallengeLineLimit - line.size() - 1, ' ') + "\n";
  auto accepted = play_request(padded, kList);
  ASSERT_TRUE(accepted.result) << accepted.result.error().text();
}

TEST(ManagementRequest, SilentListenersRunIntoTheTimeLimits) {
  ManagementLimits short_limits;
  short_limits.challenge = 50ms;
  short_limits.exchange = 50ms;

  ListenerScript unfinished;
  unfinished.challenge_line = R"({"type":)";
  unfinished.hold_after_challenge = true;
  auto challenge = play_request(unfinished, kList, {}, short_limits);
  ASSERT_FALSE(challenge.result);
  EXPECT_EQ(challenge.result.error().message(), "wait for management challenge timed out");
  EXPECT_NE(challenge.result.error().cause(), nullptr);

  ListenerScript no_result;
  no_result.auth_result.reset();
  auto auth = play_request(no_result, kList, {}, short_limits);
  ASSERT_FALSE(auth.result);
  EXPECT_EQ(auth.result.error().message(), "wait for management authentication result timed out");

  ListenerScript no_response;
  no_response.response.reset();
  auto response = play_request(no_response, kList, {}, short_limits);
  ASSERT_FALSE(response.result);
  EXPECT_EQ(response.result.error().message(), "wait for management response timed out");
  EXPECT_EQ(response.log.request, R"({"operation":"listPrincipals"})");
}

TEST(ManagementRequest, ListenerThatStopsReadingRunsIntoTheWriteLimit) {
  // A request far larger than the socket buffers, to a listener that authenticated the client
  // and then stopped reading: the write ends at its time limit instead of waiting for ever.
  ManagementLimits short_limits;
  short_limits.exchange = 300ms;
  ListenerScript deaf;
  deaf.stop_reading_after_auth = true;
  json request = {{"operation", "listPrincipals"}, {"padding", std::string(32u << 20, 'x')}};
  auto played = play_request(deaf, request, {}, short_limits);
  ASSERT_FALSE(played.result);
  EXPECT_EQ(played.result.error().message(), "write management request timed out");
}

TEST(ManagementRequest, InvalidSettingsFailBeforeAnyConnection) {
  const std::string required =
      "Management host, port, Broker public key, service ID, and Ed25519 private PEM are required";
  std::function<void(ManagementSettings&)> adjustments[] = {
      [](ManagementSettings& s) { s.port = 0; },
      [](ManagementSettings& s) { s.host = "   "; },
      [](ManagementSettings& s) { s.broker_public_key = "\n"; },
      [](ManagementSettings& s) { s.service_id = ""; },
      [](ManagementSettings& s) { s.private_key_pem = " \t "; },
  };
  for (std::size_t i = 0; i < std::size(adjustments); ++i) {
    auto played = play_request({}, kList, adjustments[i]);
    ASSERT_FALSE(played.result) << i;
    EXPECT_EQ(played.result.error().text(), required) << i;
    EXPECT_FALSE(played.log.accepted) << i;
  }
}

}  // namespace
}  // namespace zorv
