#pragma once
// A client connected to a scripted Broker, plain or protected (AES-only), with both logs
// drained so that a test sees only what it caused.
#include <gtest/gtest.h>

#include "support/scripted_broker.hpp"
#include "support/session_client.hpp"

namespace zorv::test {

enum class Protection { plain, aes_only };

inline const char* name_of(Protection p) { return p == Protection::plain ? "plain" : "aes-only"; }

// Settings for `broker`, pinned to its key for an AES-only session.
inline json settings_for(const ScriptedBroker& broker, Protection p) {
  json s = settings_for(broker.port());
  if (p == Protection::aes_only) s["aesOnlyBrokerPublicKey"] = broker.static_public_key();
  return s;
}

// Makes `broker` speak `p` and connects `client` to it; drains both logs.
inline void connect(SessionClient& client, ScriptedBroker& broker, Protection p, json settings = nullptr) {
  if (p == Protection::aes_only) broker.script([&](BrokerScript& s) { s.hello_ack = aes_only_policy(broker.static_public_key()); });
  if (settings.is_null()) settings = settings_for(broker, p);
  auto result = client.call("connect", connect_args(settings));
  ASSERT_TRUE(result) << result.error().text();
  client.events();
  client.monitor();
}

struct Session {
  explicit Session(Protection p = Protection::plain, BrokerScript script = {}) : broker(std::move(script)) {
    connect(client, broker, p);
  }
  ScriptedBroker broker;
  SessionClient client;
};

// A delivered message with the members a Broker gives it.
inline Reply message(std::uint64_t topic_sequence, const std::string& payload = "m", const std::string& topic = "a/b") {
  return Reply::record(wire::MESSAGE,
                       json{{"subscriptionId", "s1"}, {"topic", topic}, {"topicSequence", topic_sequence}},
                       bytes_of(payload));
}

}  // namespace zorv::test
