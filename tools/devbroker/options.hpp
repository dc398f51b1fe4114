#pragma once
// The command line of zorv-devbroker.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zorv::devbroker {

// A management service identity: its identifier and its Ed25519 public key.
struct ServiceIdentity {
  std::string id;
  std::array<std::uint8_t, 32> public_key{};
};

struct BrokerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 6688;             // stream and UDP; 0 picks a free port
  std::uint16_t management_port = 6689;  // 0 picks a free port
  std::string tls_cert;                  // PEM certificate chain; TLS is on when set
  std::string tls_key;                   // PEM private key
  bool tls_required = false;
  bool encryption_required = false;
  std::string aes_key_file;  // base64url X25519 private key; created when missing
  std::string db;            // SQLite file; empty: in memory
  bool demo = false;
  std::string state_dir;  // where --demo writes the service key; empty: a fresh temporary folder
  std::vector<ServiceIdentity> services;
  std::size_t retention = 4096;  // messages retained per topic
  std::size_t max_connections = 256;
  std::size_t max_queued_bytes = 8u << 20;  // per connection, before a slow reader is dropped
  std::chrono::seconds handshake_timeout{15};
  std::chrono::seconds idle_timeout{300};

  bool tls() const { return !tls_cert.empty(); }
  // Plain connections must agree an AES-only key (the stream is not TLS and protection is required).
  bool aes_only_possible() const { return encryption_required && !(tls() && tls_required); }
};

struct CommandLine {
  BrokerOptions options;
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. Options take their value as the next argument
// or after "=". Errors name the option: "unknown option --x", "--port needs a value",
// "invalid value for --port", "--tls-cert and --tls-key must be given together",
// "--tls-required needs --tls-cert", "invalid --service (expected ID:PUBLICKEY)".
Result<CommandLine> parse_command_line(std::span<const std::string_view> args);

std::string usage_text();

}  // namespace zorv::devbroker
