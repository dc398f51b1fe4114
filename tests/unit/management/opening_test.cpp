// The plain-text opening: challenge line, pinned key, signed message and authentication line.
#include <gtest/gtest.h>

#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/management/authentication.hpp"
#include "core/management/challenge.hpp"
#include "core/management/response.hpp"
#include "support.hpp"

namespace zorv {
namespace {

using test::management_vectors;

std::string str(const char* key) { return management_vectors()[key].get<std::string>(); }

std::string vector_client_public_key() {
  test::Bytes secret = test::from_hex(str("clientSecretHex"));
  auto key = crypto::x25519_public_key(std::span<const std::uint8_t, 32>(secret.data(), 32)).value();
  return base64url_encode(key);
}

TEST(ManagementAuthentication, SignedMessageAndLineMatchTheVectors) {
  const auto& v = management_vectors();
  const std::int64_t timestamp = v["timestamp"].get<std::int64_t>();
  const std::string client_key = vector_client_public_key();
  EXPECT_EQ(management_authentication_message(str("serviceId"), str("challenge"), timestamp, client_key, str("salt")),
            str("signedMessage"));

  auto key = crypto::Ed25519PrivateKey::from_pem(str("servicePrivateKeyPem")).value();
  auto line = signed_management_authentication_line(key, str("serviceId"), str("challenge"), timestamp, client_key,
                                                    str("salt"));
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(*line, str("authenticationLine"));
}

TEST(ManagementAuthentication, LineKeepsItsKeyOrderAndEndsInOneLineFeed) {
  auto line = management_authentication_line("K", "S", "svc \"1\" ", "G", 0);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"clientPublicKey":"K","salt":"S","serviceId":"svc \"1\" ","signature":"G","timestamp":0})"
                   "\n");
}

TEST(ManagementChallenge, AcceptsAndRefusesLines) {
  const std::string key = "NOQtSvXvlKB6OoQgG4idTNGnQ8snsRtqEEOKj-uOWEc";
  const std::string ok = R"({"type":"challenge","challenge":"c-1","brokerPublicKey":")" + key + R"("})";
  struct Case {
    std::string line;
    std::string error;  // empty: accepted with challenge "c-1"
  } cases[] = {
      {ok + "\n", ""},
      {"  \t" + ok + "  \r\n", ""},
      {R"({"extra":[1,2],"brokerPublicKey":")" + key + R"(","challenge":"c-1","type":"challenge"})", ""},
      {R"({"type":"Challenge","challenge":"c-1","brokerPublicKey":")" + key + R"("})", "Broker did not return a management challenge"},
      {R"({"challenge":"c-1","brokerPublicKey":")" + key + R"("})", "Broker did not return a management challenge"},
      {R"({"type":null,"challenge":"c-1","brokerPublicKey":")" + key + R"("})", "Broker did not return a management challenge"},
      {R"(["challenge"])", "Broker did not return a management challenge"},
      {R"({"type":"challenge","challenge":"","brokerPublicKey":")" + key + R"("})", "management response is missing challenge"},
      {R"({"type":"challenge","challenge":7,"brokerPublicKey":")" + key + R"("})", "management response is missing challenge"},
      {R"({"type":"challenge","challenge":"c-1"})", "management response is missing brokerPublicKey"},
      {R"({"type":"challenge","brokerPublicKey":""})", "management response is missing challenge"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_management_challenge(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.line << " -> " << parsed.error().text();
      EXPECT_EQ(parsed->challenge, "c-1");
      EXPECT_EQ(parsed->broker_public_key, key);
    } else {
      ASSERT_FALSE(parsed) << c.line;
      EXPECT_EQ(parsed.error().text(), c.error) << c.line;
    }
  }
}

TEST(ManagementChallenge, ALineThatIsNotJsonCarriesTheParserError) {
  for (std::string line : {"", "\n", "challenge\n", R"({"type":"challenge")"}) {
    auto parsed = parse_management_challenge(line);
    ASSERT_FALSE(parsed) << line;
    EXPECT_EQ(parsed.error().message(), "invalid management challenge") << line;
    ASSERT_NE(parsed.error().cause(), nullptr) << line;
    EXPECT_NE(parsed.error().cause()->message().find("parse error"), std::string::npos) << line;
  }
}

TEST(ManagementChallenge, PinnedKeyIsComparedAsTrimmedText) {
  const std::string key = "NOQtSvXvlKB6OoQgG4idTNGnQ8snsRtqEEOKj-uOWEc";
  const std::string standard = "NOQtSvXvlKB6OoQgG4idTNGnQ8snsRtqEEOKj+uOWEc=";
  struct Case {
    std::string received, pinned;
    bool matches;
  } cases[] = {
      {key, key, true},
      {key, "  " + key + "\n", true},
      {key, "\t" + key + " \r\n", true},
      {key, standard, false},
      {key, key.substr(1), false},
      {" " + key, key, false},  // only the pinned text is trimmed
  };
  for (const auto& c : cases) {
    auto checked = check_pinned_broker_key(c.received, c.pinned);
    EXPECT_EQ(bool(checked), c.matches) << "[" << c.received << "] vs [" << c.pinned << "]";
    if (!checked) {
      EXPECT_EQ(checked.error().text(), "management Broker public key does not match the pinned key");
    }
  }
}

TEST(ManagementResponse, OnlyTheLiteralTrueAuthenticates) {
  for (const char* text : {R"({"ok":"true"})", R"({"ok":1})", R"({"ok":false,"error":"x"})", "{}", "true", "null"}) {
    auto checked = check_management_authentication(json::parse(text));
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error().text(), "management authentication was rejected");
  }
  EXPECT_TRUE(check_management_authentication(json::parse(R"({"ok":true,"error":"ignored"})")));
}

TEST(ManagementResponse, ResultOrTheBrokersError) {
  struct Case {
    const char* response;
    const char* result;  // null: failure with `error`
    const char* error;
  } cases[] = {
      {R"({"ok":true,"result":null})", "null", nullptr},
      {R"({"ok":true,"result":{"a":[1]}})", R"({"a":[1]})", nullptr},
      {R"({"ok":true})", nullptr, "Broker management response did not include a result"},
      {R"({"ok":false})", nullptr, "Broker management request failed (management_request_failed): management request failed"},
      {R"({"result":1})", nullptr, "Broker management request failed (management_request_failed): management request failed"},
      {R"({"ok":false,"error":"denied","message":"not allowed"})", nullptr, "Broker management request failed (denied): not allowed"},
      {R"({"ok":"true","error":7,"message":"m"})", nullptr, "Broker management request failed (management_request_failed): m"},
      {R"([1])", nullptr, "Broker management request failed (management_request_failed): management request failed"},
  };
  for (const auto& c : cases) {
    auto result = management_response_result(json::parse(c.response));
    if (c.result != nullptr) {
      ASSERT_TRUE(result) << c.response;
      EXPECT_EQ(*result, json::parse(c.result)) << c.response;
    } else {
      ASSERT_FALSE(result) << c.response;
      EXPECT_EQ(result.error().text(), c.error) << c.response;
    }
  }
}

}  // namespace
}  // namespace zorv
