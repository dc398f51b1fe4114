/*
 * Wraps OpenSSL's hashing, key agreement, key derivation, authenticated encryption and signing in
 * functions that take spans and return failures as errors, except for SHA-256, which aborts the
 * process. The sizes fit together: an X25519 shared secret can feed hkdf_extract, its 32-byte
 * result is the prk of hkdf_expand, and expand can fill a 32-byte key for Aes256Gcm. Temporary
 * OpenSSL objects belong to smart pointers, while the longer-lived classes hold raw pointers that
 * they free themselves and that become null after a move.
 */
#include "core/crypto/primitives.hpp"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/crypto/random.hpp"

namespace zorv::crypto {

namespace {

// The deleters are empty types, so the owning pointers below cost no more than raw ones, and every
// early return frees what was built up to that point.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free>;

// Some EVP setters treat a null pointer as "not given" even with a zero length, so empty
// inputs are passed as a valid pointer to nothing.
const std::uint8_t kEmpty[1] = {0};
const std::uint8_t* nonnull(std::span<const std::uint8_t> s) { return s.empty() ? kEmpty : s.data(); }

// A failed call may leave entries in the thread's error queue; they must not surface later
// as the cause of an unrelated failure.
tl::unexpected<Error> library_failure(const char* what) {
  ERR_clear_error();
  return fail(what);
}

// SHA-256 has no error channel: it fails only when the library itself is broken, and then
// nothing that relies on it can continue safely (as with the random generator).
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "zorv: %s\n", what);
  std::abort();
}

// Several OpenSSL calls take lengths as int. A size above INT_MAX would change value in the cast,
// so it has to be refused before the call.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

// --- SHA-256 ----------------------------------------------------------------------------

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_Digest(nonnull(data), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    die("SHA-256 failed");
  }
  return out;
}

// Because a failure ends the process, a constructed object always has a usable context, and update
// and finish need no null test.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) die("SHA-256 initialisation failed");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

// Returning early keeps the null pointer of an empty span away from the library; adding no bytes
// leaves the digest unchanged anyway.
void Sha256::update(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) die("SHA-256 update failed");
}

void Sha256::update(std::string_view data) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Closes the current message and starts a new one, so one object can hash many messages in turn.
// Calling it with no update gives the digest of the empty message.
std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) die("SHA-256 finish failed");
  // Ready for the next message.
  if (EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) die("SHA-256 initialisation failed");
  return out;
}

// --- X25519 -----------------------------------------------------------------------------

Result<Key32> x25519_public_key(std::span<const std::uint8_t, 32> private_key) {
  // The library derives the public half while it builds the key object, so it only has to be read
  // out afterwards.
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  if (!key) return library_failure("invalid X25519 private key");
  Key32 out{};
  // On input len is the room in the buffer and on output the number of bytes written, which is why
  // it is compared again after the call.
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
    return library_failure("X25519 public key computation failed");
  }
  return out;
}

// Both sides get the same 32 bytes from their own private key and the other's public key. The
// result is a raw curve coordinate, not evenly distributed key material, so it should pass through
// a derivation such as hkdf_extract before it serves as a key.
Result<Secret<32>> x25519_shared_secret(std::span<const std::uint8_t, 32> private_key,
                                        std::span<const std::uint8_t, 32> peer_public_key) {
  PkeyPtr own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  if (!own) return library_failure("invalid X25519 private key");
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), peer_public_key.size()));
  if (!peer) return library_failure("invalid X25519 public key");
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!ctx) return library_failure("X25519 key agreement failed");
  Secret<32> shared;
  std::size_t len = shared.size();
  // OpenSSL refuses a peer key of small order here (all-zero result); that is an error too.
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    return library_failure("X25519 key agreement failed");
  }
  return shared;
}

// --- HKDF-SHA-256 -----------------------------------------------------------------------

namespace {

// Prepares a fresh context for one half of HKDF. The derive operation must be initialised before
// the digest and mode can be set on it. On failure it returns null and leaves the error queue as
// it is; the callers empty it through library_failure.
PkeyCtxPtr hkdf_context(int mode) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  if (!ctx) return nullptr;
  if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_mode(ctx.get(), mode) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

// Condenses input of any length up to INT_MAX into one 32-byte key. An empty salt is accepted and,
// by the definition of HMAC, acts like a block of zero bytes.
Result<Secret<32>> hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  if (!fits_int(salt.size()) || !fits_int(ikm.size())) return fail("HKDF input too large");
  PkeyCtxPtr ctx = hkdf_context(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY);
  if (!ctx) return library_failure("HKDF extract failed");
  Secret<32> prk;
  std::size_t len = prk.size();
  if (EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), nonnull(salt), static_cast<int>(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), nonnull(ikm), static_cast<int>(ikm.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), prk.data(), &len) != 1 || len != prk.size()) {
    return library_failure("HKDF extract failed");
  }
  return prk;
}

// Fills the whole of `out` with bytes derived from prk and info. The same prk with a different
// info gives independent output, so several keys can come from one extract step.
Status hkdf_expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info,
                   std::span<std::uint8_t> out) {
  // RFC 5869 allows at most 255 blocks of output.
  if (out.empty() || out.size() > 255 * 32 || !fits_int(info.size())) return fail("HKDF expand length invalid");
  PkeyCtxPtr ctx = hkdf_context(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY);
  if (!ctx) return library_failure("HKDF expand failed");
  std::size_t len = out.size();
  // The add1 call appends to any info already in the context; a new context per call keeps the
  // info of separate derivations apart. Empty info is skipped, which amounts to adding nothing.
  if (EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), prk.data(), static_cast<int>(prk.size())) != 1 ||
      (!info.empty() && EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) != 1) ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    // A failed derivation may have written part of the output, so it is wiped to keep a caller
    // from using half a key.
    OPENSSL_cleanse(out.data(), out.size());
    return library_failure("HKDF expand failed");
  }
  return {};
}

// --- AES-256-GCM ------------------------------------------------------------------------

Result<Aes256Gcm> Aes256Gcm::create(std::span<const std::uint8_t, 32> key) {
  // Each direction has its own context, so opening a record does not disturb the state for
  // sealing. If a step fails, the destructor of this local object frees whichever contexts were
  // allocated.
  Aes256Gcm gcm;
  gcm.encrypt_ = EVP_CIPHER_CTX_new();
  gcm.decrypt_ = EVP_CIPHER_CTX_new();
  // The key schedule is computed once here; each record only sets its nonce.
  if (gcm.encrypt_ == nullptr || gcm.decrypt_ == nullptr ||
      EVP_EncryptInit_ex(gcm.encrypt_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(gcm.decrypt_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    return library_failure("AES-256-GCM initialisation failed");
  }
  return gcm;
}

// The source is left with null contexts, so seal and open on it return an error and its destructor
// frees nothing.
Aes256Gcm::Aes256Gcm(Aes256Gcm&& other) noexcept
    : encrypt_(std::exchange(other.encrypt_, nullptr)), decrypt_(std::exchange(other.decrypt_, nullptr)) {}

Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&& other) noexcept {
  // Without this test, a move onto itself would free the contexts and then go on pointing at them.
  if (this != &other) {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    encrypt_ = std::exchange(other.encrypt_, nullptr);
    decrypt_ = std::exchange(other.decrypt_, nullptr);
  }
  return *this;
}

// Freeing a cipher context cleanses its key schedule.
Aes256Gcm::~Aes256Gcm() {
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

// Encrypts in_out in place and writes the tag separately; the ciphertext is as long as the
// plaintext. The nonce must never repeat under the same key, since a repeat breaks both secrecy
// and authentication in GCM, and nothing here checks for it. The context is shared between calls,
// so two seals on one object must not overlap.
Status Aes256Gcm::seal(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
                       std::span<std::uint8_t> in_out, std::span<std::uint8_t, 16> tag_out) {
  if (encrypt_ == nullptr || !fits_int(aad.size()) || !fits_int(in_out.size())) return fail("AES-256-GCM encryption failed");
  int len = 0;
  int final_len = 0;
  // Null cipher and key arguments keep the key schedule from create and change only the nonce,
  // whose 12 bytes are GCM's default length. The order is fixed: nonce, additional data, payload,
  // final, tag. A null output pointer marks bytes as additional data, authenticated but not
  // encrypted. GCM has no padding, so the final step must add no bytes.
  if (EVP_EncryptInit_ex(encrypt_, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(encrypt_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      (!in_out.empty() &&
       EVP_EncryptUpdate(encrypt_, in_out.data(), &len, in_out.data(), static_cast<int>(in_out.size())) != 1) ||
      EVP_EncryptFinal_ex(encrypt_, in_out.data() + in_out.size(), &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(encrypt_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_out.size()), tag_out.data()) != 1) {
    return library_failure("AES-256-GCM encryption failed");
  }
  return {};
}

// Decrypts in place before the tag is verified, so the contents of in_out may be used only when
// the call succeeds. The nonce, additional data and tag must be the ones used in sealing.
Status Aes256Gcm::open(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
                       std::span<std::uint8_t> in_out, std::span<const std::uint8_t, 16> tag) {
  if (decrypt_ == nullptr || !fits_int(aad.size()) || !fits_int(in_out.size())) return fail("AES-256-GCM decryption failed");
  // The control call that sets the tag takes a non-const pointer, so it gets a local copy instead
  // of the caller's read-only span.
  std::array<std::uint8_t, 16> expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  int len = 0;
  int final_len = 0;
  // Mirrors seal, except that the tag is supplied before the final step, because that step
  // compares it with the computed one.
  if (EVP_DecryptInit_ex(decrypt_, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(decrypt_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      (!in_out.empty() &&
       EVP_DecryptUpdate(decrypt_, in_out.data(), &len, in_out.data(), static_cast<int>(in_out.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(decrypt_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) != 1 ||
      EVP_DecryptFinal_ex(decrypt_, in_out.data() + in_out.size(), &final_len) != 1 || final_len != 0) {
    // A wrong key, nonce, tag or additional data and a library fault all give this one message, so
    // the caller cannot tell them apart.
    return library_failure("AES-256-GCM decryption failed");
  }
  return {};
}

// --- Ed25519 ----------------------------------------------------------------------------

namespace {

// Never ask for a pass phrase: the default callback would prompt on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

// The library's reason text for the first queued error (never any key bytes), then a clean queue.
std::string openssl_reason(const char* what, unsigned long* code_out = nullptr) {
  // ERR_get_error takes the oldest entry, so an error left by earlier work would be reported here
  // unless the queue was emptied first. The code is handed out through code_out because nothing
  // remains in the queue to inspect afterwards.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code_out != nullptr) *code_out = code;
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? std::string(what) + ": " + reason : std::string(what);
}

}  // namespace

// Reads the PEM envelope, unpacks the PKCS#8 structure, and then checks the algorithm. The three
// steps fail with different messages, so a wrong file, a damaged key and a key of another type can
// be told apart.
Result<Ed25519PrivateKey> Ed25519PrivateKey::from_pem(std::string_view pem) {
  if (!fits_int(pem.size())) return fail("private key PEM too large");
  // Makes the first queued error, which openssl_reason reports, one that this parse produced.
  ERR_clear_error();
  // The BIO reads the caller's characters in place without copying them; `pem` stays valid for as
  // long as it is used here.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return library_failure("out of memory");
  // Only the unencrypted PKCS#8 form with the label "PRIVATE KEY" is read.
  Pkcs8Ptr info(PEM_read_bio_PKCS8_PRIV_KEY_INFO(bio.get(), nullptr, no_passphrase, nullptr));
  if (!info) {
    unsigned long code = 0;
    std::string reason = openssl_reason("invalid private key PEM", &code);
    // Blocks with other labels, such as RSA PRIVATE KEY, are skipped by the reader, so a file
    // holding only those ends with this code as well.
    if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
      return fail("no PEM block labelled PRIVATE KEY (an unencrypted PKCS#8 key) found");
    }
    return fail(std::move(reason));
  }
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return fail(openssl_reason("invalid PKCS#8 private key"));
  // PKCS#8 can carry many key types, and an RSA key, for example, gets this far without an error.
  if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return fail("not an Ed25519 private key");
  Ed25519PrivateKey out;
  // Ownership passes from the smart pointer to the object, whose destructor frees the key.
  out.key_ = key.release();
  return out;
}

// The seed is the private key in its raw form, so the same 32 bytes give the same key pair each
// time.
Result<Ed25519PrivateKey> Ed25519PrivateKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (key == nullptr) return library_failure("invalid Ed25519 seed");
  Ed25519PrivateKey out;
  out.key_ = key;
  return out;
}

// An Ed25519 private key is simply 32 random bytes, so a new one needs no more than a random seed
// passed to from_seed.
Result<Ed25519PrivateKey> Ed25519PrivateKey::generate() {
  Secret<32> seed;
  random_bytes(seed.span());
  return from_seed(seed.span());
}

// A moved-from key holds null; sign, public_key and to_pem test for that and return an error.
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

// EVP_PKEY_free cleanses the private key material.
Ed25519PrivateKey::~Ed25519PrivateKey() { EVP_PKEY_free(key_); }

// Uses a new digest context for each signature, so no signing state is left behind in the object.
// The digest arguments are null because Ed25519 fixes its own hash. Signing is deterministic: the
// same key and message give the same 64 bytes.
Result<std::array<std::uint8_t, 64>> Ed25519PrivateKey::sign(std::span<const std::uint8_t> message) const {
  if (key_ == nullptr) return fail("Ed25519 signing failed");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> signature{};
  std::size_t len = signature.size();
  // Ed25519 signs in one shot; the streaming update call is not supported for it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &len, nonnull(message), message.size()) != 1 ||
      len != signature.size()) {
    return library_failure("Ed25519 signing failed");
  }
  return signature;
}

Result<Key32> Ed25519PrivateKey::public_key() const {
  Key32 out{};
  std::size_t len = out.size();
  // The null test comes first, so a moved-from key never reaches the library.
  if (key_ == nullptr || EVP_PKEY_get_raw_public_key(key_, out.data(), &len) != 1 || len != out.size()) {
    return library_failure("Ed25519 public key unavailable");
  }
  return out;
}

// Writes the unencrypted PKCS#8 form that from_pem reads back. The returned string holds the
// private key in clear, so whoever keeps it has to wipe it after use.
Result<std::string> Ed25519PrivateKey::to_pem() const {
  if (key_ == nullptr) return fail("Ed25519 PEM encoding failed");
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return library_failure("Ed25519 PEM encoding failed");
  BUF_MEM* buffer = nullptr;
  bool ok = PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
            BIO_get_mem_ptr(bio.get(), &buffer) == 1 && buffer != nullptr;
  std::string pem;
  // Copied before the wipe below, which clears the buffer's full capacity and not just the used
  // length. The buffer itself still belongs to the BIO.
  if (ok) pem.assign(buffer->data, buffer->length);
  // The buffer holds the private key in clear.
  if (buffer != nullptr && buffer->data != nullptr) OPENSSL_cleanse(buffer->data, buffer->max);
  if (!ok) return library_failure("Ed25519 PEM encoding failed");
  return pem;
}

// Answers false for a wrong signature and also when the key cannot be loaded or the library fails,
// so false means "not proven valid" and never says why.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), nonnull(message), message.size()) == 1;
  // A rejected signature can leave entries in the thread's error queue, even though it is an
  // ordinary outcome here.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace zorv::crypto
