#pragma once
// A scripted management listener on 127.0.0.1 for one connection. It plays the Broker,
// with its own checks and its own frame sealing (straight on the primitives, roles reversed):
// it verifies the authentication line's text, key order and Ed25519 signature, derives the
// session key from its own X25519 secret, and records what the client sent.
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/async.hpp"
#include "core/base/json_args.hpp"
#include "core/crypto/secret.hpp"
#include "support.hpp"

namespace zorv::test {

struct ListenerScript {
  std::string challenge = "challenge-0001";
  // The whole first line; by default {"type":"challenge",...} with `challenge` and the key, LF.
  std::optional<std::string> challenge_line;
  // Bytes sent in the same write right behind the challenge line (a pre-sealed first frame).
  Bytes behind_challenge;
  // Stop after the challenge line and hold the connection open until the client closes it.
  bool hold_after_challenge = false;
  // Fixed session material instead of the agreement with the listener's own secret.
  std::optional<Secret<40>> material;
  // The authentication result payload, unless it was sent behind the challenge; nullopt: hold.
  std::optional<std::string> auth_result = R"({"ok":true})";
  std::uint64_t auth_sequence = 1;
  // After the authentication result, read nothing more (a listener that stopped reading).
  bool stop_reading_after_auth = false;
  // The response payload; nullopt: hold after reading the request.
  std::optional<std::string> response = R"({"ok":true,"result":null})";
  std::uint64_t response_sequence = 2;
};

struct ListenerLog {
  bool accepted = false;
  std::string auth_line;      // as received, LF included
  json auth;                  // parsed authentication line
  bool signature_valid = false;
  Bytes request_frame;        // as received, prefix included
  std::string request;        // decrypted request payload
  std::uint64_t request_sequence = 0;
  std::string failure;        // the first check of the listener that failed
};

class ScriptedListener {
 public:
  ScriptedListener(asio::io_context& io, ListenerScript script);
  std::uint16_t port() const;
  // The listener's X25519 public key in base64url (what it sends in its challenge).
  const std::string& broker_public_key() const { return broker_public_key_; }
  // The same key before any listener exists: the listener's secret is fixed.
  static std::string fixed_broker_public_key();
  // The service's Ed25519 private key PEM the listener trusts (from the vectors).
  static std::string service_pem();

  awaitable<void> run();
  // Ends the script: closes the acceptor and the connection.
  void stop();
  const ListenerLog& log() const { return log_; }

 private:
  awaitable<void> serve();
  awaitable<void> hold();
  bool check_authentication();
  Bytes seal(std::uint64_t sequence, std::string_view payload);
  bool failed(std::string what);

  ListenerScript script_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket socket_;
  Secret<32> broker_secret_;
  std::string broker_public_key_;
  Secret<40> material_;
  std::string pending_;  // bytes read past the authentication line
  ListenerLog log_;
};

}  // namespace zorv::test
