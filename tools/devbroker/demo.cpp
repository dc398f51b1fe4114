/*
 * Creates a ready-to-use client account and service identity in a Broker and reports how to
 * connect to it. set_up_demo fills a DemoFacts, which the text block, the JSON line, the JSON file
 * and the clean-up then read, so it has to run first. The PEM and JSON files share one folder,
 * either the configured one or a fresh temporary one. Only the temporary one is recorded in
 * created_dir, and that record decides whether remove_demo_files deletes anything.
 */
#include "tools/devbroker/demo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/random.hpp"
#include "core/base/text.hpp"
#include "tools/devbroker/password_hash.hpp"

namespace zorv::devbroker {

namespace {

constexpr const char* kServiceId = "demo-service";
constexpr const char* kPemName = "demo-service.pem";
constexpr const char* kJsonName = "demo.json";

// Reads errno when called, so nothing that may change errno can come between the failed system
// call and this.
Error system_error(std::string label) { return Error(std::move(label), Error(std::strerror(errno))); }

// Sets `created` only when it makes a temporary folder; with a configured folder it stays empty,
// which later keeps that folder from being removed.
Result<std::string> state_folder(const BrokerOptions& o, std::string& created) {
  if (!o.state_dir.empty()) {
    // An existing folder is reused with the mode it has. mkdir makes only the last path component,
    // so the parent must already exist.
    if (::mkdir(o.state_dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(system_error("create the demo state folder"));
    }
    return o.state_dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the pattern is
  // /var/tmp/zorv-devbroker-XXXXXX, and mkdtemp replaces the six X characters.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorv-devbroker-XXXXXX";
  // mkdtemp writes the final name into its argument, so it needs a writable buffer ending in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return fail(system_error("create the demo state folder"));
  created = buffer.data();
  return created;
}

Status write_private_file(const std::string& path, const std::string& text, const char* label) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the text
  // cannot land in the link's target.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error(label));
  // An existing file keeps its mode on open; the key must not be readable by others.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  // write may take fewer bytes than offered: if it takes 60 of 100, the next round offers the
  // remaining 40 from offset 60.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Zero ends the loop too, because `done` would not grow and the loop could run forever.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close may overwrite errno, so the value from the failed step is kept and put back for
  // system_error.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!ok) return fail(system_error(label));
  return {};
}

std::string endpoint(const Broker& b, std::uint16_t port) {
  return b.context().options.host + ":" + std::to_string(port);
}

}  // namespace

DemoFacts::~DemoFacts() { wipe_string(password); }

Result<DemoFacts> set_up_demo(Broker& broker) {
  BrokerContext& ctx = broker.context();
  DemoFacts facts;
  facts.client_id = "demo-client";
  facts.username = "demo";
  facts.password = random_id(18);
  facts.service_id = kServiceId;

  Principal p;
  p.client_id = facts.client_id;
  p.username = facts.username;
  p.principal_kind = "client";
  p.enabled = true;
  p.publish = {"#"};
  p.subscribe = {"#"};
  p.delivery_grants = {DeliveryGrant{"#", "broadcast", ""}};
  // The store receives the result of hash_password; the plain password stays in `facts`, to be
  // printed.
  auto verifier = hash_password(facts.password);
  if (!verifier) return fail(Error("store the demo principal", std::move(verifier).error()));
  if (auto stored = ctx.store.unguarded().put(p, *verifier); !stored) {
    return fail(Error("store the demo principal", std::move(stored).error()));
  }

  auto key = crypto::Ed25519PrivateKey::generate();
  if (!key) return fail(Error("generate the demo service key", std::move(key).error()));
  auto public_key = key->public_key();
  auto pem = key->to_pem();
  if (!public_key || !pem) return fail("generate the demo service key");
  auto folder = state_folder(ctx.options, facts.created_dir);
  if (!folder) return fail(std::move(folder).error());
  facts.pem_path = *folder + "/" + kPemName;
  facts.json_path = *folder + "/" + kJsonName;
  auto written = write_private_file(facts.pem_path, *pem, "write the demo service key");
  // Wiped before the result is checked, so the error return leaves no key text in this string
  // either.
  wipe_string(*pem);
  if (!written) return fail(std::move(written).error());
  // Registered last: a failed key or file step returns earlier and leaves the service unknown to
  // the Broker.
  ctx.services[facts.service_id] = *public_key;
  return facts;
}

std::string demo_block(const Broker& broker, const DemoFacts& f) {
  const BrokerContext& ctx = broker.context();
  const BrokerOptions& o = ctx.options;
  std::string b;
  b += "ZORV devbroker demo -- for local use only (the password below is printed on purpose)\n";
  // Without TLS the text is "off" whatever tls_required says; with TLS that flag picks "required"
  // or "offered".
  b += "  Broker            " + endpoint(broker, broker.port()) + " (TCP and UDP), TLS " +
       (o.tls() ? (o.tls_required ? "required" : "offered") : "off") + ", record protection " +
       (o.encryption_required ? "required" : "off") + "\n";
  b += "  client ID         " + f.client_id + "\n";
  b += "  user name         " + f.username + "\n";
  b += "  password          " + f.password + "\n";
  if (ctx.aes_only_key) b += "  AES-only key      " + ctx.aes_only_key->public_text + "  (pin this without TLS)\n";
  b += "  management        " + endpoint(broker, broker.management_port()) + "\n";
  b += "  Broker mgmt key   " + ctx.management_key.public_text + "\n";
  b += "  service ID        " + f.service_id + "\n";
  b += "  service key PEM   " + f.pem_path + "\n";
  return b;
}

std::string demo_json_line(const Broker& broker, const DemoFacts& f) {
  const BrokerContext& ctx = broker.context();
  ordered_json line;
  line["host"] = ctx.options.host;
  line["port"] = broker.port();
  line["managementPort"] = broker.management_port();
  line["clientId"] = f.client_id;
  line["username"] = f.username;
  line["password"] = f.password;
  // The member is written as null when there is no AES-only key, so scripts find the same set of
  // names in every line.
  line["aesOnlyBrokerPublicKey"] = ctx.aes_only_key ? ordered_json(ctx.aes_only_key->public_text) : ordered_json();
  line["tls"] = ctx.options.tls();
  line["serviceId"] = f.service_id;
  line["privateKeyPemFile"] = f.pem_path;
  line["managementBrokerPublicKey"] = ctx.management_key.public_text;
  return line.dump();
}

Status write_demo_json(const Broker& broker, const DemoFacts& facts) {
  std::string line = demo_json_line(broker, facts) + "\n";
  auto written = write_private_file(facts.json_path, line, "write the demo facts");
  // The line contains the password, so this copy is wiped whether or not the write succeeded.
  wipe_string(line);
  return written;
}

void remove_demo_files(const DemoFacts& f) {
  // An empty created_dir means the folder was configured, and its files are kept. Otherwise both
  // files go first, since rmdir removes only an empty folder.
  if (f.created_dir.empty()) return;
  ::unlink(f.json_path.c_str());
  ::unlink(f.pem_path.c_str());
  ::rmdir(f.created_dir.c_str());
}

}  // namespace zorv::devbroker
