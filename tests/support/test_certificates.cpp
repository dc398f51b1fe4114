/*
 * Builds a throwaway certificate set by running openssl commands in a fresh temporary directory.
 * The CA comes first because two of the server certificates are signed with its key. The set is
 * made on the first request, shared by later callers and deleted at process exit.
 */
#include "test_certificates.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace zorv::test {

namespace {

// The tool's output is discarded, so the exception carries the whole command for rerunning by
// hand.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// A key, a signing request and the certificate: signed by the test CA, or self-signed.
CertificatePair make_leaf(const std::string& dir, const std::string& name, const std::string& san, bool self_signed) {
  CertificatePair pair{dir + "/" + name + ".pem", dir + "/" + name + "-key.pem"};
  const std::string ext = dir + "/" + name + ".ext";
  // The extensions go in a file of their own because the signing step takes them from -extfile,
  // not from the request.
  write_file(ext, "subjectAltName=" + san + "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
  run("openssl ecparam -name prime256v1 -genkey -noout -out " + pair.key);
  run("openssl req -new -key " + pair.key + " -subj /CN=" + name + " -out " + dir + "/" + name + ".csr");
  if (self_signed) {
    run("openssl x509 -req -days 2 -in " + dir + "/" + name + ".csr -signkey " + pair.key + " -extfile " + ext +
        " -out " + pair.certificate);
  } else {
    run("openssl x509 -req -days 2 -in " + dir + "/" + name + ".csr -CA " + dir + "/ca.pem -CAkey " + dir +
        "/ca-key.pem -CAcreateserial -extfile " + ext + " -out " + pair.certificate);
  }
  return pair;
}

TestCertificates make_all() {
  TestCertificates c;
  std::string pattern = (std::filesystem::temp_directory_path() / "zorv-certs-XXXXXX").string();
  // Replaces the trailing XXXXXX in place, hence the writable string, and creates the directory
  // with access for its owner only.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  c.dir = pattern;
  c.ca = c.dir + "/ca.pem";
  run("openssl ecparam -name prime256v1 -genkey -noout -out " + c.dir + "/ca-key.pem");
  run("openssl req -x509 -new -key " + c.dir + "/ca-key.pem -days 2 -subj /CN=zorv-test-ca -addext "
      "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign -out " + c.ca);
  // Each bad certificate fails for one reason: wrong-name has a valid issuer but another host,
  // while untrusted has the right names but no CA signature.
  c.trusted = make_leaf(c.dir, "broker", "IP:127.0.0.1,DNS:localhost", false);
  c.wrong_name = make_leaf(c.dir, "wrong-name", "DNS:wrong.example", false);
  c.untrusted = make_leaf(c.dir, "untrusted", "IP:127.0.0.1,DNS:localhost", true);
  return c;
}

}  // namespace

const TestCertificates& test_certificates() {
  static std::once_flag once;
  static TestCertificates certificates;
  // If generation throws, the flag stays unset and the next call tries again. The exit handler is
  // registered after the static was constructed, so it runs before that static is destroyed and
  // can still read dir.
  std::call_once(once, [] {
    certificates = make_all();
    // The files live as long as the process; remove them when it ends.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(certificates.dir, ec);
    });
  });
  return certificates;
}

void trust_only_test_ca() {
  // Generates the certificates if this is the first use; the final 1 overwrites any inherited
  // value.
  setenv("SSL_CERT_FILE", test_certificates().ca.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
}

}  // namespace zorv::test
