#pragma once
// The --demo set-up: a principal that may publish and subscribe everywhere, with a random
// password, and a management service identity with a fresh Ed25519 key written as a PKCS#8
// PEM file (mode 0600). What a person or a script needs to connect is printed once, and kept
// for scripts as the same JSON line in demo.json beside the PEM file (mode 0600).
#include <string>

#include "core/base/json_args.hpp"
#include "tools/devbroker/broker.hpp"

namespace zorv::devbroker {

struct DemoFacts {
  std::string client_id;
  std::string username;
  std::string password;
  std::string service_id;
  std::string pem_path;
  std::string json_path;  // demo.json: the JSON line of demo_json_line
  std::string created_dir;  // a temporary folder made for the PEM, removed at exit

  DemoFacts() = default;
  DemoFacts(const DemoFacts&) = delete;
  DemoFacts& operator=(const DemoFacts&) = delete;
  DemoFacts(DemoFacts&&) = default;
  DemoFacts& operator=(DemoFacts&&) = default;
  ~DemoFacts();
};

// Stores the demo principal (replacing one of the same name) and registers the service.
// Errors: "store the demo principal", "create the demo state folder", "write the demo service key".
Result<DemoFacts> set_up_demo(Broker& broker);

// The block for people and the one compact JSON line for scripts.
std::string demo_block(const Broker& broker, const DemoFacts& facts);
std::string demo_json_line(const Broker& broker, const DemoFacts& facts);

// Writes demo_json_line to `json_path`. Errors: "write the demo facts".
Status write_demo_json(const Broker& broker, const DemoFacts& facts);

// Removes the PEM and JSON files and the folder when they were made in a temporary place.
void remove_demo_files(const DemoFacts& facts);

}  // namespace zorv::devbroker
