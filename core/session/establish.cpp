#include "core/session/establish.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/base/json_fields.hpp"
#include "core/base/net.hpp"
#include "core/base/text.hpp"
#include "core/crypto/random.hpp"

namespace zorv {

namespace {

using tcp = asio::ip::tcp;

// Built outside coroutines: GCC 12 mishandles initializer lists inside coroutine frames.
std::vector<RecordType> one_of(RecordType a) { return std::vector<RecordType>(1, a); }
std::vector<RecordType> one_of(RecordType a, RecordType b) {
  std::vector<RecordType> v(1, a);
  v.push_back(b);
  return v;
}

Error timed_out() { return Error("timed out after 10 seconds", ErrorKind::timed_out); }

bool policy_true(const json& header, const char* key) {
  if (!header.is_object()) return false;
  auto it = header.find(key);
  return it != header.end() && it->is_boolean() && it->get<bool>();
}

const char* verdict(bool v) { return v ? "true" : "false"; }

awaitable<Result<tcp::socket>> open_tcp(const ConnectionSettings& s) {
  auto socket = co_await connect_tcp(s.host, s.port);
  if (!socket) co_return fail(std::move(socket.error()));
  socket->set_option(tcp::no_delay(true));
  co_return std::move(*socket);
}

std::string openssl_errors() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

// Describes a failed handshake the way a user can act on it.
Error tls_failure(const error_code& ec, SSL* ssl) {
  std::string text = ec.message();
  if (ec.category() == asio::error::get_ssl_category() && ssl != nullptr) {
    long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK && text.find("certificate verify failed") != std::string::npos)
      text += " (" + std::string(X509_verify_cert_error_string(result)) + ")";
  }
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) text = "unexpected EOF";
  // The TLS layer's own verdicts (an untrusted certificate, a refused protocol version) do not
  // change on a retry; a stream that broke underneath may.
  if (ec.category() == asio::error::get_ssl_category() && ec != asio::ssl::error::stream_truncated)
    return Error(text, ErrorKind::refused_by_peer);
  return Error(text, io_error(ec).kind());
}

awaitable<Result<std::shared_ptr<Stream>>> start_tls(const ConnectionSettings& s, tcp::socket socket) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  ERR_clear_error();
  if (SSL_CTX_set_default_verify_paths(ctx) != 1)
    co_return fail(Error("load native CA certificates: " + openssl_errors()));
  ERR_clear_error();  // entries the loader could not parse are skipped
  context->set_verify_mode(asio::ssl::verify_peer);

  Stream::Tls tls(std::move(socket), *context);
  SSL* ssl = tls.native_handle();
  error_code aec;
  const std::string address = unbracketed_host(s.host);
  (void)asio::ip::make_address(address, aec);
  if (!aec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str()) != 1)
      co_return fail(Error("invalid TLS server name", Error(openssl_errors())));
  } else {
    if (s.host.empty() || s.host.find_first_of(" \t\r\n/\\") != std::string::npos)
      co_return fail(Error("invalid TLS server name", Error("invalid DNS name")));
    if (SSL_set1_host(ssl, s.host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, s.host.c_str()) != 1)
      co_return fail(Error("invalid TLS server name", Error(openssl_errors())));
  }
  auto handshake = [&]() -> awaitable<Result<bool>> {
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_nothrow);
    if (ec) co_return fail(tls_failure(ec, ssl));
    co_return true;
  };
  auto done = co_await with_timeout<bool>(handshake(), kHandshakeStepTimeout, timed_out());
  if (!done) co_return fail(std::move(done.error()).wrap("TLS handshake"));
  co_return std::make_shared<Stream>(std::move(context), std::move(tls));
}

// One request and its answer during establishment, before any reader runs. With `secret`, the
// header's texts and the encoded record are wiped once written (the AUTH credentials).
struct DirectContext {
  Stream& stream;
  BufferedReader<Stream>& reader;
  MonitorHandle monitor;
  OptText local;
  OptText remote;
};
awaitable<Result<Record>> request_direct(DirectContext ctx, RecordType type, json header, Bytes payload,
                                         SessionCrypto* send_protection, SessionCrypto* receive_protection,
                                         std::vector<RecordType> answers, bool secret = false) {
  if (!header.is_object()) co_return fail("header must be object");
  const std::string id = random_id(9);
  header["requestId"] = id;
  auto encoded = encode_record(kStreamMagic, type, header, payload, send_protection, kDefaultLimits);
  if (!encoded) co_return fail(std::move(encoded.error()));
  auto written = co_await ctx.stream.write_all(*encoded);
  // The entry keeps sizes and the request identifier, never a header's values, so it is built
  // before the wipe below zeroes the bytes it measures.
  auto sent = make_sent_entry("tcp", type, send_protection != nullptr, header, payload.size(), *encoded, ctx.local,
                              ctx.remote);
  if (secret) {
    // Nothing needs the credentials once they are on the wire.
    OPENSSL_cleanse(encoded->data(), encoded->size());
    for (auto& [key, value] : header.items()) {
      if (value.is_string()) wipe_string(value.get_ref<std::string&>());
    }
  }
  if (!written) co_return fail(std::move(written.error()));
  co_await push_monitor(ctx.monitor, std::move(sent));
  for (;;) {
    auto record = co_await read_record(ctx.reader, kStreamMagic, receive_protection, kDefaultLimits);
    if (!record) co_return fail(std::move(record.error()));
    co_await monitor_record(ctx.monitor, "received", "tcp", *record, ctx.local, ctx.remote);
    auto rid = json_string(record->header, "requestId");
    if (rid && *rid == id && std::find(answers.begin(), answers.end(), record->record_type) != answers.end())
      co_return std::move(*record);
  }
}

// What the handshake has set up so far. Each phase below takes it one step further; every
// exchange has its own time limit, so that a Broker that stops answering fails the connect
// instead of holding it.
struct Handshake {
  Handshake(ConnectionSettings& settings, MonitorHandle log)
      : s(settings), monitor(std::move(log)), remote(settings.remote()) {}

  ConnectionSettings& s;
  MonitorHandle monitor;
  std::string remote;
  OptText local;
  std::shared_ptr<Stream> stream;
  std::unique_ptr<BufferedReader<Stream>> reader;
  // Record protection once a key is agreed; until then records travel as they are.
  std::optional<SessionCrypto> tx;
  std::optional<SessionCrypto> rx;
  std::optional<SessionMaterial> material;
  std::optional<std::string> udp_token;
  std::string connection_id;
};

// What the Broker's HELLO decided.
struct Protection {
  bool encryption_required = false;
  bool aes_only = false;
};

// One request and its answer under the protection in force, within the step limit.
awaitable<Result<Record>> exchange(Handshake& h, RecordType type, json header, std::vector<RecordType> answers,
                                   std::string label, bool secret = false) {
  DirectContext ctx{*h.stream, *h.reader, h.monitor, h.local, h.remote};
  auto r = co_await with_timeout<Record>(request_direct(ctx, type, std::move(header), {}, h.tx ? &*h.tx : nullptr,
                                                        h.rx ? &*h.rx : nullptr, std::move(answers), secret),
                                         kHandshakeStepTimeout, timed_out());
  if (!r) co_return fail(std::move(r.error()).wrap(std::move(label)));
  co_return r;
}

// TCP, then TLS when the settings ask for it (the records then travel inside it). From here on
// the stream has a reader with its own buffer: it goes to the session reader afterwards, with
// whatever the Broker sent after its last handshake answer.
awaitable<Status> open_stream(Handshake& h) {
  auto socket = co_await with_timeout<tcp::socket>(open_tcp(h.s), kHandshakeStepTimeout, timed_out());
  if (!socket) {
    auto e = std::move(socket.error());
    co_return fail(std::move(e).wrap("open TCP connection to " + h.remote));
  }
  {
    error_code lec;
    auto ep = socket->local_endpoint(lec);
    if (!lec) h.local = endpoint_text(ep);
  }
  co_await monitor_note(h.monitor, "connection",
                        h.s.tls ? "TCP connected; starting TLS 1.3 handshake" : "TCP connected; starting ZORV handshake",
                        h.local, h.remote);
  if (h.s.tls) {
    auto tls = co_await start_tls(h.s, std::move(*socket));
    if (!tls) co_return fail(std::move(tls.error()).wrap("negotiate TLS 1.3 with " + h.remote));
    h.stream = std::move(*tls);
  } else {
    h.stream = std::make_shared<Stream>(std::move(*socket));
  }
  h.reader = std::make_unique<BufferedReader<Stream>>(*h.stream);
  co_return Status{};
}

// HELLO: the Broker states its policy, which together with the settings decides the
// protection mode. A pin is only meaningful for an AES-only Broker, so a pin against any
// other Broker is refused rather than silently ignored.
awaitable<Result<Protection>> negotiate_protection(Handshake& h) {
  json hello = json::object();
  hello["requestEncryption"] = true;
  hello["supportedVersion"] = 1;
  auto hello_ack = co_await exchange(h, RecordType::hello, std::move(hello), one_of(RecordType::hello_ack),
                                     "exchange ZORV HELLO with the Broker");
  if (!hello_ack) co_return fail(std::move(hello_ack.error()));
  const json& policy = hello_ack->header;
  const bool tls_required = policy_true(policy, "tlsRequired");
  Protection p;
  p.encryption_required = policy_true(policy, "encryptionRequired");
  co_await monitor_note(h.monitor, "logic",
                        std::string("Broker HELLO policy received: TLS required=") + verdict(tls_required) +
                            ", ZORV AES required=" + verdict(p.encryption_required),
                        h.local, h.remote);

  const ConnectionSettings& s = h.s;
  const bool pinned = has_non_space(s.aes_only_broker_public_key);
  if (tls_required && !s.tls) co_return fail("Broker requires TLS", ErrorKind::refused_by_peer);
  p.aes_only = p.encryption_required && !s.tls;
  if (p.aes_only) {
    const json* agreement = policy.is_object() && policy.contains("aesOnlyKeyAgreement") ? &policy["aesOnlyKeyAgreement"]
                                                                                           : nullptr;
    auto advertised = agreement ? json_string(*agreement, "brokerStaticPublicKey") : std::nullopt;
    if (!advertised)
      co_return fail("TLS-off AES broker did not advertise its X25519 public key", ErrorKind::refused_by_peer);
    if (!pinned) co_return fail("TLS-off AES broker requires a pinned X25519 public key", ErrorKind::refused_by_peer);
    if (s.aes_only_broker_public_key != *advertised)
      co_return fail("broker AES-only public key does not match the pinned key", ErrorKind::refused_by_peer);
  }
  if (!p.encryption_required && !s.tls && pinned)
    co_return fail("Broker did not enable required ZORV encryption", ErrorKind::refused_by_peer);
  co_return p;
}

// Turns on record protection in both directions with the agreed material.
Status protect_records(Handshake& h, SessionMaterial m) {
  auto send = m.stream_protection(Role::client);
  if (!send) return fail(std::move(send.error()));
  auto receive = m.stream_protection(Role::client);
  if (!receive) return fail(std::move(receive.error()));
  h.tx.emplace(std::move(*send));
  h.rx.emplace(std::move(*receive));
  h.udp_token = m.udp_association_token;
  h.material.emplace(std::move(m));
  return {};
}

// Without TLS, the record key is agreed with the pinned Broker key before AUTH, so that the
// credentials go out sealed.
awaitable<Status> agree_aes_only_key(Handshake& h) {
  auto agreement = AesOnlyClientKeyAgreement::generate();
  json request = json::object();
  request["clientKeyAgreementPublicKey"] = agreement.client_public_key();
  request["clientKeyAgreementSalt"] = agreement.client_salt();
  auto key = co_await exchange(h, RecordType::key_request, std::move(request), one_of(RecordType::key),
                               "request AES-only X25519 key agreement from the Broker");
  if (!key) co_return fail(std::move(key.error()));
  auto session_key = std::move(agreement).derive_session_key(key->header, h.s.aes_only_broker_public_key);
  if (!session_key) co_return fail(std::move(session_key.error()).wrap("derive the AES-only session key"));
  auto m = SessionMaterial::from_key_header(key->header, session_key->span());
  if (!m) co_return fail(std::move(m.error()).wrap("read AES-only session material returned by the Broker"));
  if (auto st = protect_records(h, std::move(*m)); !st) co_return st;
  co_await monitor_note(h.monitor, "logic", "AES-only key agreement completed; subsequent ZORV records are encrypted",
                        h.local, h.remote);
  co_return Status{};
}

// AUTH. The password has served its purpose once it is on the wire: the session never sends it
// again, so every copy is wiped whatever the answer.
awaitable<Status> authenticate(Handshake& h) {
  json auth = json::object();
  auth["clientId"] = h.s.client_id;
  auth["username"] = h.s.username;
  auth["password"] = h.s.password;
  auto answer = co_await exchange(h, RecordType::auth, std::move(auth), one_of(RecordType::auth_ok, RecordType::auth_error),
                                  "send ZORV AUTH and wait for the Broker response", true);
  wipe_string(h.s.password);
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->record_type == RecordType::auth_error) {
    auto code = peer_text(json_string(answer->header, "code").value_or("authentication_failed"));
    co_return fail("Broker authentication failed (" + code +
                   "). Verify that this exact client ID and username exist in the broker SQLite database, the "
                       "principal is enabled, and the password is current",
                   ErrorKind::refused_by_peer);
  }
  auto connection_id = json_string(answer->header, "connectionId");
  if (!connection_id) co_return fail("broker did not provide connection ID");
  h.connection_id = std::move(*connection_id);
  if (!h.udp_token) h.udp_token = json_string(answer->header, "udpAssociationToken");
  co_return Status{};
}

// Inside TLS the record key is handed out after AUTH, once the Broker knows who is asking.
awaitable<Status> take_tls_key(Handshake& h) {
  auto key = co_await exchange(h, RecordType::key_request, json::object(), one_of(RecordType::key),
                               "request the ZORV AES session key inside TLS");
  if (!key) co_return fail(std::move(key.error()));
  if (policy_true(key->header, "disabled"))
    co_return fail("Broker did not enable required ZORV encryption", ErrorKind::refused_by_peer);
  auto session_key = SessionMaterial::tls_key_from_header(key->header);
  if (!session_key) co_return fail(std::move(session_key.error()));
  auto m = SessionMaterial::from_key_header(key->header, session_key->span());
  if (!m) co_return fail(std::move(m.error()));
  if (auto st = protect_records(h, std::move(*m)); !st) co_return st;
  co_await monitor_note(h.monitor, "logic",
                        "ZORV AES key setup completed inside TLS; subsequent ZORV records are encrypted", h.local,
                        h.remote);
  co_return Status{};
}

}  // namespace

awaitable<Result<Established>> establish(ConnectionSettings s, std::string fingerprint, PublisherHandle publisher,
                                         MonitorHandle monitor) {
  auto ex = co_await asio::this_coro::executor;
  Handshake h(s, monitor);

  if (auto opened = co_await open_stream(h); !opened) co_return fail(std::move(opened.error()));
  auto protection = co_await negotiate_protection(h);
  if (!protection) co_return fail(std::move(protection.error()));
  if (protection->aes_only) {
    if (auto agreed = co_await agree_aes_only_key(h); !agreed) co_return fail(std::move(agreed.error()));
  }
  if (auto authenticated = co_await authenticate(h); !authenticated) co_return fail(std::move(authenticated.error()));
  if (protection->encryption_required && s.tls) {
    if (auto keyed = co_await take_tls_key(h); !keyed) co_return fail(std::move(keyed.error()));
  }

  // The session, handed to the caller with the read half.
  auto connection = std::make_shared<Connection>(ex, h.stream);
  connection->settings = std::move(s);
  connection->connection_id = std::move(h.connection_id);
  connection->credential_fingerprint = std::move(fingerprint);
  connection->identity = std::make_shared<const EventIdentity>(EventIdentity{
      connection->settings.client_id, connection->settings.username, connection->credential_fingerprint});
  connection->udp_association_token = std::move(h.udp_token);
  connection->remote_address = std::move(h.remote);
  connection->local_address = std::move(h.local);
  connection->publisher = std::move(publisher);
  connection->monitor = std::move(monitor);
  connection->install_protection(std::move(h.tx), std::move(h.material));
  co_return Established{std::move(connection), ReadHalf{std::move(h.stream), std::move(h.reader), std::move(h.rx)}};
}

}  // namespace zorv
