// Credentials and key material never reach what the client shows: a protected session with
// publish, subscribe and a delivered message, a refused login, and a Broker whose KEY header
// breaks off in the middle of the key. Every monitor entry, event, result and error string
// is searched for the password and the session keys in every usual spelling.
#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

#include "core/session/connection.hpp"
#include "support/scripted_broker.hpp"
#include "support/secret_search.hpp"
#include "support/session_client.hpp"

namespace zorv::test {
namespace {

// The usual spellings of a secret: as text, hex (both cases), Base64 in both alphabets.
std::map<std::string, std::string> spellings(const std::string& name, const Bytes& secret, bool as_text) {
  std::map<std::string, std::string> out;
  if (as_text) out[name] = std::string(secret.begin(), secret.end());
  std::string hex = to_hex(secret);
  out[name + " in hex"] = hex;
  for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  out[name + " in upper-case hex"] = hex;
  std::string b64 = b64url(secret);
  out[name + " in base64url"] = b64;
  for (char& ch : b64) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  out[name + " in base64"] = b64;
  return out;
}

// Collects the TLS session keys a Broker hands out.
struct KeySink {
  std::mutex mutex;
  std::vector<Bytes> keys;
  void add(const json& key) {
    std::lock_guard lk(mutex);
    keys.push_back(b64url_decode(key.get<std::string>()).value());
  }
};

BrokerScript tls_broker() {
  BrokerScript script;
  script.tls = test_certificates().trusted;
  script.hello_ack = policy(true, true);
  return script;
}

json tls_settings(std::uint16_t port, const std::string& password) {
  json settings = settings_for(port);
  settings["tls"] = true;
  settings["password"] = password;
  return settings;
}

class NoSecret : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { trust_only_test_ca(); }
};

TEST_F(NoSecret, SessionShowsNeitherThePasswordNorTheSessionKeys) {
  const std::string password = "pw-Unmistakable-7Kq2-zorv";
  std::vector<std::string> shown;
  auto keep = [&](const CommandResult& r) { shown.push_back(r ? r->dump() : r.error().text()); };

  KeySink sink;
  BrokerScript script = tls_broker();
  script.edit_key = [&sink](json& key) { sink.add(key["key"]); };
  ScriptedBroker broker(std::move(script));
  SessionClient client;
  auto connected = client.call("connect", connect_args(tls_settings(broker.port(), password)));
  keep(connected);
  ASSERT_TRUE(connected) << connected.error().text();
  EXPECT_EQ(client.status()["encrypted"], true);
  keep(client.call("publish_utf8", json{{"topic", "t"}, {"payload", "hello"}}));
  keep(client.call("subscribe", json{{"filter", "t/#"}, {"from", "latest"}, {"workerId", "w"}}));
  keep(client.call("tcp_ping"));
  broker.send(Reply::record(wire::MESSAGE, json{{"subscriptionId", "s1"}, {"topic", "t"}, {"topicSequence", 1}},
                            bytes_of("delivered")));
  ASSERT_EQ(broker.wait_for(wire::MSG_ACK).size(), 1u);
  keep(client.call("session_status"));

  // The same password refused by another Broker.
  BrokerScript refusing_script = tls_broker();
  refusing_script.auth_error = json{{"code", "denied"}, {"message", "bad credentials"}};
  ScriptedBroker refusing(std::move(refusing_script));
  auto refused = client.call("connect", connect_args(tls_settings(refusing.port(), password)));
  keep(refused);
  EXPECT_FALSE(refused);

  // A Broker whose KEY header ends inside the key: the JSON reader stops in the middle of it.
  const Bytes broken_key = random_bytes(32);
  BrokerScript broken_script = tls_broker();
  broken_script.on_record = [&broken_key](const Received& r) -> std::optional<Replies> {
    if (r.type() != wire::KEY_REQUEST) return std::nullopt;
    const std::string header = R"({"clientPrefix":"AAAAAA","key":")" + b64url(broken_key);
    Bytes record{'Z', 'S', 1, wire::KEY, 0, 0, static_cast<std::uint8_t>(header.size()), 0, 0, 0, 0};
    record.insert(record.end(), header.begin(), header.end());
    return Replies{Reply::bytes(record)};
  };
  ScriptedBroker broken(std::move(broken_script));
  auto failed = client.call("connect", connect_args(tls_settings(broken.port(), password)));
  keep(failed);
  EXPECT_FALSE(failed);
  ASSERT_EQ(broken.received(wire::KEY_REQUEST).size(), 1u);

  keep(client.call("disconnect"));
  for (const auto& entry : client.monitor()) shown.push_back(entry.dump());
  for (const auto& event : client.events()) shown.push_back(event.dump());

  // The secrets did cross the wire, so there was something to leak.
  ASSERT_EQ(broker.received(wire::AUTH).size(), 1u);
  EXPECT_EQ(broker.received(wire::AUTH)[0].header()["password"], password);
  EXPECT_EQ(refusing.received(wire::AUTH)[0].header()["password"], password);
  std::vector<Bytes> keys;
  {
    std::lock_guard lk(sink.mutex);
    keys = sink.keys;
  }
  ASSERT_EQ(keys.size(), 1u);  // the refusing Broker answered AUTH before any KEY
  keys.push_back(broken_key);

  auto secrets = spellings("password", bytes_of(password), true);
  for (std::size_t i = 0; i < keys.size(); ++i) secrets.merge(spellings("session key " + std::to_string(i), keys[i], false));
  EXPECT_EQ(leaks(shown, secrets), std::vector<std::string>{});
  EXPECT_GT(shown.size(), 20u);
}

// Once AUTH is written the session keeps no copy of the password: the live session's
// settings hold none.
TEST_F(NoSecret, SessionForgetsThePasswordOnceAuthIsSent) {
  ScriptedBroker broker;
  SessionClient client;
  auto connected = client.call("connect", connect_args(settings_for(broker.port())));
  ASSERT_TRUE(connected) << connected.error().text();
  ASSERT_EQ(broker.received(wire::AUTH).size(), 1u);
  EXPECT_EQ(broker.received(wire::AUTH)[0].header()["password"], "secret-1");
  std::shared_ptr<Connection> live = client.app()->connection;
  ASSERT_TRUE(live);
  EXPECT_EQ(live->settings.password, "");
}

// The password is wiped once AUTH is on the wire, but the monitor's entry for that record still
// tells its sizes and request identifier, as the Broker read them, in every protection mode.
TEST_F(NoSecret, SentAuthEntryKeepsItsSizesAndRequestId) {
  struct Case {
    const char* name;
    bool tls;
    bool aes_only;
    bool record_protection;
    bool encrypted;  // AUTH itself: sealed only when the key was agreed before it
  };
  const Case cases[] = {
      {"plain", false, false, false, false},
      {"aes-only", false, true, false, true},
      {"tls", true, false, false, false},
      {"tls with record protection", true, false, true, false},
  };
  const std::string password = "pw-Unmistakable-7Kq2-zorv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerScript script;
    if (c.tls) script.tls = test_certificates().trusted;
    script.hello_ack = policy(c.tls && c.record_protection, c.record_protection);
    ScriptedBroker broker(std::move(script));
    if (c.aes_only) broker.script([&](BrokerScript& s) { s.hello_ack = aes_only_policy(broker.static_public_key()); });
    SessionClient client;
    json settings = settings_for(broker.port());
    settings["tls"] = c.tls;
    settings["password"] = password;
    if (c.aes_only) settings["aesOnlyBrokerPublicKey"] = broker.static_public_key();
    auto connected = client.call("connect", connect_args(settings));
    ASSERT_TRUE(connected) << connected.error().text();

    auto auth = broker.received(wire::AUTH);
    ASSERT_EQ(auth.size(), 1u);
    ASSERT_EQ(auth[0].header()["password"], password);
    const WirePrefix prefix = read_prefix(auth[0].record.raw);
    auto monitor = client.monitor();
    auto sent = with_detail(monitor, "sent AUTH record");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["encrypted"], c.encrypted);
    EXPECT_EQ(sent[0]["headerBytes"], prefix.header_length);
    EXPECT_GT(prefix.header_length, 0u);
    EXPECT_EQ(sent[0]["payloadBytes"], auth[0].record.payload.size());
    EXPECT_EQ(sent[0]["wireBytes"], auth[0].record.raw.size());
    EXPECT_EQ(sent[0]["requestId"], auth[0].request_id());
    EXPECT_FALSE(auth[0].request_id().empty());

    std::vector<std::string> shown;
    for (const auto& entry : monitor) shown.push_back(entry.dump());
    for (const auto& event : client.events()) shown.push_back(event.dump());
    EXPECT_EQ(leaks(shown, spellings("password", bytes_of(password), true)), std::vector<std::string>{});
    EXPECT_EQ(client.app()->connection->settings.password, "");
  }
}

}  // namespace
}  // namespace zorv::test
