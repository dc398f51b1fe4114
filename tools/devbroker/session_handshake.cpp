// The handshake of a stream session: HELLO, the AES-only key agreement, AUTH and the KEY
// exchange inside TLS. Each phase accepts exactly the record it waits for; anything else is
// answered with an ERROR (or AUTH_ERROR) and the stream is closed once that is written.
#include "core/crypto/base64url.hpp"
#include "core/crypto/random.hpp"
#include "core/base/text.hpp"
#include "tools/devbroker/log.hpp"
#include "tools/devbroker/stream_session.hpp"

namespace zorv::devbroker {

namespace {
// Built outside coroutines: GCC 12 mishandles initializer lists in coroutine frames.
json code_header(const char* code) {
  json h = json::object();
  h["code"] = code;
  return h;
}
// The store work of an AUTH. A named type built outside the coroutine: GCC 12 miscompiles
// lambdas with init-captures inside coroutines.
struct Authenticate {
  std::string client_id;
  std::string username;
  // Shared with on_auth, so that copies of this work all point at the one string that on_auth
  // wipes.
  std::shared_ptr<std::string> password;
  Result<std::optional<Principal>> operator()(PrincipalStore& store) const {
    return store.authenticate(client_id, username, *password);
  }
};
Authenticate authenticate_work(const std::string& client_id, const std::string& username,
                               std::shared_ptr<std::string> password) {
  Authenticate work;
  work.client_id = client_id;
  work.username = username;
  work.password = std::move(password);
  return work;
}
}  // namespace

// phase_ moves from hello to auth to open on an ordinary stream; key_agreement comes before auth
// for AES-only, and tls_key comes after it when keys are exchanged inside TLS. Only AUTH suspends,
// for the store lookup.
awaitable<void> StreamSession::handle_handshake(Record& r) {
  const RecordType type = r.record_type;
  switch (phase_) {
    case Phase::hello:
      if (type == RecordType::hello) {
        on_hello(r);
      } else {
        refuse(r.header, "hello_required", "the session must start with HELLO");
        finish_after_output("no HELLO");
      }
      break;
    case Phase::key_agreement:
      if (type == RecordType::key_request) {
        on_aes_only_key_request(r);
      } else if (type == RecordType::auth) {
        // The password must never cross the wire unprotected to a Broker that requires protection.
        reply(RecordType::auth_error, r.header, code_header("encryption_required"));
        finish_after_output("AUTH before the AES-only key agreement");
      } else {
        refuse(r.header, "key_agreement_required", "this Broker requires the AES-only key agreement");
        finish_after_output("no AES-only key agreement");
      }
      break;
    case Phase::auth:
      if (type == RecordType::auth) {
        co_await on_auth(r);
      } else {
        refuse(r.header, "authentication_required", "the session must authenticate with AUTH");
        finish_after_output("no AUTH");
      }
      break;
    case Phase::tls_key:
      if (type == RecordType::key_request) {
        on_tls_key_request(r);
      } else {
        refuse(r.header, "key_exchange_required", "this Broker requires the KEY exchange inside TLS");
        finish_after_output("no KEY_REQUEST inside TLS");
      }
      break;
    case Phase::refused:
      // AUTH gets AUTH_ERROR and other records get ERROR, so the client hears the reason in the
      // answer type it waits for. The credentials are not looked at.
      if (type == RecordType::auth) {
        reply(RecordType::auth_error, r.header, code_header("tls_required"));
      } else {
        refuse(r.header, "tls_required", "this Broker requires TLS");
      }
      finish_after_output("TLS required");
      break;
    case Phase::open:
      break;
  }
}

void StreamSession::on_hello(const Record& r) {
  if (r.header.is_object()) {
    auto version = r.header.find("supportedVersion");
    // A missing version is accepted; a present one must be the number 1, so 2 and the string "1"
    // are refused.
    if (version != r.header.end() && !(version->is_number_unsigned() && version->get<std::uint64_t>() == 1)) {
      refuse(r.header, "unsupported_version", "this Broker speaks ZORV/1 only");
      finish_after_output("unsupported version");
      return;
    }
  }
  const auto& o = ctx_.options;
  json header{{"tlsRequired", o.tls_required}, {"encryptionRequired", o.encryption_required}};
  // TLS outranks the AES-only agreement: when both are required on a plain stream, the session is
  // refused. Inside TLS neither branch applies, and required encryption is dealt with after AUTH.
  if (!stream_.is_tls() && o.tls_required) {
    phase_ = Phase::refused;
  } else if (!stream_.is_tls() && o.encryption_required) {
    aes_only_ = true;
    header["aesOnlyKeyAgreement"] = json{{"brokerStaticPublicKey", ctx_.aes_only_key->public_text},
                                         {"mode", std::string(kAesOnlyMode)}};
    phase_ = Phase::key_agreement;
  } else {
    phase_ = Phase::auth;
  }
  // HELLO_ACK goes out even when the phase is refused, so the client can read tlsRequired before
  // its next record is turned down.
  reply(RecordType::hello_ack, r.header, std::move(header));
}

// Callers must have queued the KEY reply first, because the switch for sending takes its place in
// the output queue behind it.
void StreamSession::install_protection(const SessionMaterial& material) {
  auto send = material.stream_protection(Role::broker);
  auto receive = material.stream_protection(Role::broker);
  if (!send || !receive) {
    close("could not set up record protection");
    return;
  }
  // The KEY record queued before this goes out plain; everything after it is protected.
  enqueue(InstallProtection{std::move(*send)}, 0);
  receive_crypto_ = std::move(*receive);
  // From here on handle_open refuses a KEY_REQUEST instead of answering disabled.
  protection_required_ = true;
}

// With null `material` the association carries a token but no record protection, which is the case
// for sessions without keys.
void StreamSession::register_udp(const SessionMaterial* material, const std::string& token) {
  auto association = std::make_shared<UdpAssociation>();
  association->token = token;
  association->label = label_;
  if (material != nullptr) {
    auto send = material->udp_protection(Role::broker);
    auto receive = material->udp_protection(Role::broker);
    if (!send || !receive) return;
    association->send = std::move(*send);
    association->receive = std::move(*receive);
  }
  // Stored before the move below empties the local pointer; the session and the UDP side share one
  // association.
  udp_ = association;
  ctx_.udp->add(std::move(association));
}

void StreamSession::on_aes_only_key_request(const Record& r) {
  const auto* client_key = string_member(r.header, "clientKeyAgreementPublicKey");
  const auto* salt = string_member(r.header, "clientKeyAgreementSalt");
  // A missing member takes the same error path as a key or salt that is turned down, so one
  // refusal covers both.
  auto key = client_key && salt ? aes_only_session_key(*ctx_.aes_only_key, *client_key, *salt)
                                : Result<Secret<32>>(fail("invalid AES-only key-agreement data"));
  if (!key) {
    refuse(r.header, "invalid_key_agreement", key.error().message());
    finish_after_output("invalid AES-only key agreement");
    return;
  }
  SessionMaterial material = SessionMaterial::issue(key->span(), new_association_token());
  json header{{"mode", std::string(kAesOnlyMode)}, {"brokerStaticPublicKey", ctx_.aes_only_key->public_text}};
  material.write_key_fields(header);
  reply(RecordType::key, r.header, std::move(header));
  install_protection(material);
  // Kept until AUTH succeeds: on_auth registers UDP from it, so an unauthenticated client gets no
  // association. It is moved only after install_protection has read it.
  pending_material_ = std::move(material);
  phase_ = Phase::auth;
}

// Malformed, unknown, disabled and wrong-password attempts all get the same authentication_failed,
// as does a store failure, which adds its own log line. On success this fixes the principal, then
// either opens the session or waits for the key exchange.
awaitable<void> StreamSession::on_auth(Record& r) {
  const auto* client_id = string_member(r.header, "clientId");
  const auto* username = string_member(r.header, "username");
  // operator[] would insert a missing key, hence contains() first. The pointer is mutable so that
  // the password can be wiped in place.
  auto* password_value = r.header.is_object() && r.header.contains("password") ? &r.header["password"] : nullptr;
  std::optional<Principal> principal;
  if (client_id && username && password_value && password_value->is_string()) {
    auto password = std::make_shared<std::string>(password_value->get<std::string>());
    // The header's string is wiped before the coroutine suspends, so it does not stay there during
    // the store lookup.
    wipe_string(password_value->get_ref<std::string&>());
    auto found = co_await ctx_.store.run(authenticate_work(*client_id, *username, password));
    wipe_string(*password);
    if (!found) log_line(label_ + " principal store failed: " + log_safe(found.error().text()));
    if (found && *found) principal = std::move(**found);
  }
  // The session may have been closed during the lookup; nothing must be answered or registered
  // then.
  if (closed_) co_return;
  const std::string who = client_id && username ? log_safe(*client_id) + "/" + log_safe(*username) : "(malformed)";
  if (!principal) {
    log_line(label_ + " authentication failed for " + who);
    reply(RecordType::auth_error, r.header, code_header("authentication_failed"));
    finish_after_output("authentication failed");
    co_return;
  }

  principal_ = std::move(principal);
  principal_key_ = principal_key(principal_->client_id, principal_->username);
  if (registry_id_) ctx_.sessions.set_principal(*registry_id_, principal_key_);
  connection_id_ = random_id(12);
  json header = json::object();
  header["connectionId"] = connection_id_;
  // In this case AUTH_OK carries no UDP token, since the keys for UDP come only with
  // on_tls_key_request.
  const bool key_inside_tls = stream_.is_tls() && ctx_.options.encryption_required;
  if (pending_material_) {
    register_udp(&*pending_material_, pending_material_->udp_association_token);
    header["udpAssociationToken"] = pending_material_->udp_association_token;
    pending_material_.reset();
  } else if (!key_inside_tls) {
    const std::string token = new_association_token();
    register_udp(nullptr, token);
    header["udpAssociationToken"] = token;
  }
  reply(RecordType::auth_ok, r.header, std::move(header));
  const char* mode = aes_only_ ? "AES-only" : key_inside_tls ? "TLS, key exchange next" : stream_.is_tls() ? "TLS" : "plain";
  log_line(label_ + " authenticated " + who + " connection " + connection_id_ + " (" + mode + ")");
  if (key_inside_tls) {
    phase_ = Phase::tls_key;
  } else {
    phase_ = Phase::open;
    // The idle timeout applies only from here; when tls_key comes next, the deadline is left as it
    // was until the KEY exchange completes.
    deadline_ = Clock::now() + ctx_.options.idle_timeout;
  }
}

void StreamSession::on_tls_key_request(const Record& r) {
  Secret<32> key;
  random_bytes(key.span());
  SessionMaterial material = SessionMaterial::issue(key.span(), new_association_token());
  // The session key itself is sent, so its secrecy rests on TLS; on_auth enters tls_key only on a
  // TLS stream.
  json header{{"disabled", false}, {"key", base64url_encode(key.span())}};
  material.write_key_fields(header);
  reply(RecordType::key, r.header, std::move(header));
  install_protection(material);
  register_udp(&material, material.udp_association_token);
  phase_ = Phase::open;
  deadline_ = Clock::now() + ctx_.options.idle_timeout;
  log_line(label_ + " record protection set up inside TLS");
}

}  // namespace zorv::devbroker
