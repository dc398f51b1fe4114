/*
 * Starts a demo broker and the command line tool as child processes and turns their line output
 * into JSON for the tests. DevBroker waits for the broker's JSON line and keeps it as the facts,
 * from which the settings functions build arguments for Cli commands. Cli sends one command at a
 * time and pairs it with its answer by id; ok, error and events_until all go through call. Test
 * certificates are made on first use and shared by the whole process.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/crypto/base64url.hpp"
#include "support/paths.hpp"

namespace zorv::devbroker::test {

namespace {
using namespace std::chrono_literals;

std::string built(const std::string& name) { return zorv::test::build_path(name); }

// The shell splits `args`, so paths in it must not contain spaces or shell characters. Output is
// discarded; a failure reports only the arguments.
void run_openssl(const std::string& args) {
  const std::string command = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + args);
}
}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorv-devbroker-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be writable and holds the real
  // folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

const TestPki& test_pki() {
  // Declared before `pki`, so the folder exists when the files are made and is removed only at
  // process exit. If a step throws, `pki` stays uninitialized and the next call tries again.
  static TempDir dir;
  static const TestPki pki = [] {
    const std::string d = dir.path;
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=zorv-test-ca -keyout " +
                d + "/ca.key -out " + d + "/ca.pem");
    run_openssl("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " + d +
                "/server.key -out " + d + "/server.csr");
    // The names go into the certificate through -extfile in the signing step below, so this file
    // must be written and closed first.
    std::ofstream(d + "/san.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    run_openssl("x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                "/ca.key -CAcreateserial -extfile " + d + "/san.cnf -out " + d + "/server.pem");
    return TestPki{d + "/ca.pem", d + "/server.pem", d + "/server.key"};
  }();
  return pki;
}

DevBroker::DevBroker(const std::vector<std::string>& extra) : dir_(std::make_unique<TempDir>()) {
  ChildOptions options;
  // ZORV_DEVBROKER_BIN runs the tests against another build, e.g. one with sanitizers.
  const char* other = std::getenv("ZORV_DEVBROKER_BIN");
  // An empty ZORV_DEVBROKER_BIN counts as unset. With port 0 the system picks free ports, so tests
  // take the real ones from the facts.
  options.argv = {other != nullptr && *other != '\0' ? std::string(other) : built("zorv-devbroker"), "--demo", "--port",
                  "0", "--management-port", "0"};
  options.argv.insert(options.argv.end(), extra.begin(), extra.end());
  options.stderr_file = dir_->path + "/broker.log";
  process_ = std::make_unique<ChildProcess>(options);
  // One deadline covers all lines: if a first line takes 3 s, the next read may wait at most 17 s.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = process_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    // Lines that don't start with a brace are skipped as ordinary output.
    if (!line->empty() && line->front() == '{') {
      facts_ = json::parse(*line);
      return;
    }
  }
  // The destructor does not run after a throw here, but the members are destroyed in reverse
  // order, so the child goes before its log folder.
  throw std::runtime_error("zorv-devbroker did not print its JSON line; log:\n" + log());
}

DevBroker::~DevBroker() {
  // Stopping first lets the log printed below include what the broker wrote while shutting down.
  stop();
  if (::testing::Test::HasFailure()) std::cerr << "--- zorv-devbroker log ---\n" << log() << "--- end ---\n";
}

int DevBroker::stop() {
  // A second call returns -1 without sending a signal, so a test may call stop itself before the
  // destructor does.
  if (!process_) return -1;
  const int status = process_->stop(SIGTERM, 10s);
  process_.reset();
  return status;
}

std::string DevBroker::log() const { return ::zorv::test::file_text(dir_->path + "/broker.log"); }

Cli::Cli(bool trust_test_ca) {
  ChildOptions options;
  options.argv = {built("zorv-cli")};
  if (trust_test_ca) {
    options.environment["SSL_CERT_FILE"] = test_pki().ca;
    options.environment["SSL_CERT_DIR"] = std::nullopt;
  }
  process_ = std::make_unique<ChildProcess>(options);
}

json Cli::call(const std::string& cmd, const json& args) {
  const long id = next_id_++;
  if (!process_->write_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) {
    ADD_FAILURE() << "zorv-cli no longer reads (" << cmd << ")";
    return json{{"error", "no answer"}};
  }
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = process_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    // Parsing without exceptions yields a discarded value for a line that isn't JSON. Such lines,
    // and answers with another id, are passed over, so a late answer to an earlier command is not
    // taken for this one.
    auto answer = json::parse(*line, nullptr, false);
    if (answer.is_object() && answer.value("id", json()) == json(id)) return answer;
  }
  ADD_FAILURE() << "no answer from zorv-cli to " << cmd;
  return json{{"error", "no answer"}};
}

// The failure is not fatal: the test goes on with a null result, which callers must be ready for.
json Cli::ok(const std::string& cmd, const json& args) {
  auto answer = call(cmd, args);
  EXPECT_TRUE(answer.contains("ok")) << cmd << " failed: " << answer.dump();
  return answer.value("ok", json());
}

std::string Cli::error(const std::string& cmd, const json& args) {
  auto answer = call(cmd, args);
  EXPECT_TRUE(answer.contains("error")) << cmd << " unexpectedly succeeded: " << answer.dump();
  return answer.value("error", std::string());
}

// `done` is asked before the first drain, so a condition that already holds for no events returns
// at once. Events behind the deciding one in the same batch are returned too.
std::vector<json> Cli::events_until(const std::function<bool(const std::vector<json>&)>& done) {
  std::vector<json> seen;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!done(seen)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "expected events did not arrive; got: " << json(seen).dump();
      break;
    }
    auto batch = ok("drain_events");
    // A failed command gives null here and has already been recorded as a failure, so the loop
    // ends instead of repeating it.
    if (!batch.is_array()) break;
    // The log is newest first.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) seen.push_back(*it);
    // Events arrive from the Broker on their own; the tool can only be asked again.
    if (batch.empty()) std::this_thread::sleep_for(20ms);
  }
  return seen;
}

json session_settings(const json& facts, const std::string& client_id, const std::string& username,
                      const std::string& password) {
  // A missing key throws, while an aesOnlyBrokerPublicKey that is present but null becomes an
  // empty string.
  return json{{"host", facts.at("host")},
              {"port", facts.at("port")},
              {"tls", facts.at("tls")},
              {"aesOnlyBrokerPublicKey", facts.at("aesOnlyBrokerPublicKey").is_string()
                                             ? facts.at("aesOnlyBrokerPublicKey").get<std::string>()
                                             : std::string()},
              {"clientId", client_id},
              {"username", username},
              {"password", password}};
}

json demo_session_settings(const json& facts) {
  return session_settings(facts, facts.at("clientId"), facts.at("username"), facts.at("password"));
}

json management_settings(const json& facts) {
  return json{{"host", facts.at("host")},
              {"port", facts.at("managementPort")},
              {"brokerPublicKey", facts.at("managementBrokerPublicKey")},
              {"serviceId", facts.at("serviceId")},
              {"privateKeyPem", ::zorv::test::file_text(facts.at("privateKeyPemFile").get<std::string>())}};
}

// Keeps the order of the events. An empty `topic` matches every topic; with a topic given, an
// event that has none is left out.
std::vector<json> of_kind(const std::vector<json>& events, const std::string& kind, const std::string& topic) {
  std::vector<json> out;
  for (const auto& e : events) {
    if (e.value("kind", "") != kind) continue;
    if (!topic.empty() && e.value("topic", json()) != json(topic)) continue;
    out.push_back(e);
  }
  return out;
}

// Undecodable data gives a marker text instead of an exception, so it shows up in the test's
// comparison.
std::string payload_text(const json& event) {
  auto bytes = base64url_decode(event.value("payloadBase64", std::string()));
  if (!bytes) return "<invalid base64>";
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace zorv::devbroker::test
