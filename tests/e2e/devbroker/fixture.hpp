#pragma once
// Real processes for end-to-end tests: zorv-devbroker started with --demo on free ports, and
// zorv-cli driven through its JSON lines. Every wait is bounded; the destructors end the
// processes.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace zorv::devbroker::test {

using json = nlohmann::json;
using ::zorv::test::ChildOptions;
using ::zorv::test::ChildProcess;

// A private temporary folder, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// A test CA and a server certificate it signed for IP 127.0.0.1 and DNS localhost (EC P-256),
// made once per test process with the openssl tool. Throws when that fails.
struct TestPki {
  std::string ca;
  std::string certificate;
  std::string key;
};
const TestPki& test_pki();

class DevBroker {
 public:
  // Starts zorv-devbroker --demo --port 0 --management-port 0 plus `extra`, and waits for its
  // JSON line. Throws when it does not come within 20 seconds.
  explicit DevBroker(const std::vector<std::string>& extra = {});
  ~DevBroker();

  const json& facts() const { return facts_; }
  // SIGTERM; the exit status (-1 when it did not stop in time).
  int stop();
  std::string log() const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> process_;
  json facts_;
};

class Cli {
 public:
  // `trust_test_ca`: the tool trusts only the test CA (SSL_CERT_FILE set, SSL_CERT_DIR unset).
  explicit Cli(bool trust_test_ca = false);

  // Runs one command and returns its answer line; a missing answer (the tool died or 40 s
  // passed) is a test failure and returns {"error": "no answer"}.
  json call(const std::string& cmd, const json& args = json::object());
  // The result, failing the test when the command failed.
  json ok(const std::string& cmd, const json& args = json::object());
  // The error text, failing the test when the command succeeded.
  std::string error(const std::string& cmd, const json& args = json::object());

  // Drains protocol events (kept oldest first) until `done` holds for what arrived so far, or
  // 15 seconds pass. Returns everything drained by this call.
  std::vector<json> events_until(const std::function<bool(const std::vector<json>&)>& done);

 private:
  std::unique_ptr<ChildProcess> process_;
  long next_id_ = 1;
};

// `connect` settings for the demo Broker described by `facts`.
json session_settings(const json& facts, const std::string& client_id, const std::string& username,
                      const std::string& password);
json demo_session_settings(const json& facts);
// Management settings from the demo facts, with the PEM file's contents.
json management_settings(const json& facts);

// Events of one kind (and topic, when given).
std::vector<json> of_kind(const std::vector<json>& events, const std::string& kind, const std::string& topic = "");
// The payload of a "message" event as text.
std::string payload_text(const json& event);

}  // namespace zorv::devbroker::test
