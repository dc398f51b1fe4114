#pragma once
// TLS test certificates made at test time with the openssl tool (EC P-256) in a private
// temporary directory: a test CA, a server certificate it signed for 127.0.0.1 and localhost,
// one for another name only, and a self-signed one nobody trusts.
#include <string>

namespace zorv::test {

struct CertificatePair {
  std::string certificate;  // PEM file paths
  std::string key;
};

struct TestCertificates {
  std::string dir;
  std::string ca;             // the CA certificate the client is told to trust
  CertificatePair trusted;    // SAN IP:127.0.0.1, DNS:localhost, signed by the CA
  CertificatePair wrong_name; // SAN DNS:wrong.example, signed by the CA
  CertificatePair untrusted;  // SAN IP:127.0.0.1, DNS:localhost, self-signed
};

// Made once per process (later calls return the same files). Throws when openssl fails.
const TestCertificates& test_certificates();

// Makes this process trust only the test CA: SSL_CERT_FILE to it, SSL_CERT_DIR unset.
// Call before the client starts a TLS handshake.
void trust_only_test_ca();

}  // namespace zorv::test
