#include "listener.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <regex>

#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"

namespace zorv::test {

namespace {
using asio::ip::tcp;

void put_be64(std::uint64_t v, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
}  // namespace

namespace {
Secret<32> broker_secret() {
  Secret<32> secret;
  for (std::size_t i = 0; i < 32; ++i) secret.data()[i] = static_cast<std::uint8_t>(0xA0 + i);
  return secret;
}
}  // namespace

ScriptedListener::ScriptedListener(asio::io_context& io, ListenerScript script)
    : script_(std::move(script)),
      acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      socket_(io),
      broker_secret_(broker_secret()),
      broker_public_key_(fixed_broker_public_key()) {
  if (script_.material) material_ = *script_.material;
}

std::string ScriptedListener::fixed_broker_public_key() {
  return base64url_encode(crypto::x25519_public_key(broker_secret().span()).value());
}

std::uint16_t ScriptedListener::port() const { return acceptor_.local_endpoint().port(); }

std::string ScriptedListener::service_pem() { return management_vectors()["servicePrivateKeyPem"].get<std::string>(); }

void ScriptedListener::stop() {
  error_code ignored;
  acceptor_.close(ignored);
  socket_.close(ignored);
}

bool ScriptedListener::failed(std::string what) {
  if (log_.failure.empty()) log_.failure = std::move(what);
  return false;
}

awaitable<void> ScriptedListener::run() {
  auto [ec, socket] = co_await acceptor_.async_accept(use_nothrow);
  if (ec) co_return;
  socket_ = std::move(socket);
  log_.accepted = true;
  co_await serve();
  error_code ignored;
  socket_.close(ignored);
}

awaitable<void> ScriptedListener::hold() {
  std::array<std::uint8_t, 256> sink{};
  for (;;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink), use_nothrow);
    if (ec) co_return;
  }
}

Bytes ScriptedListener::seal(std::uint64_t sequence, std::string_view payload) {
  // Length, sequence, ciphertext, tag; the Broker's nonce prefix is bytes 36-39.
  const std::uint32_t length = static_cast<std::uint32_t>(payload.size() + 24);
  Bytes frame(4 + length);
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  put_be64(sequence, frame.data() + 4);
  std::array<std::uint8_t, 12> nonce{};
  std::copy_n(material_.data() + 36, 4, nonce.begin());
  std::copy_n(frame.data() + 4, 8, nonce.begin() + 4);
  std::copy(payload.begin(), payload.end(), frame.begin() + 12);
  auto cipher = crypto::Aes256Gcm::create(std::span<const std::uint8_t, 32>(material_.data(), 32)).value();
  auto body = std::span(frame).subspan(4);
  auto sealed = cipher.seal(nonce, body.first(8), body.subspan(8, payload.size()), body.subspan(8 + payload.size()).first<16>());
  if (!sealed) failed("seal: " + sealed.error().text());
  return frame;
}

bool ScriptedListener::check_authentication() {
  const std::string& line = log_.auth_line;
  // Exactly five members in this order, compact, and one LF at the very end.
  static const std::regex shape(
      R"re(^\{"clientPublicKey":"([A-Za-z0-9_-]{43})","salt":"([A-Za-z0-9_-]{43})","serviceId":"(?:[^"\\]|\\.)*","signature":"([A-Za-z0-9_-]{86})","timestamp":(0|[1-9][0-9]*)\}\n$)re");
  if (!std::regex_match(line, shape)) return failed("authentication line has the wrong shape: " + line);
  if (!pending_.empty()) return failed("bytes after the authentication line");
  log_.auth = json::parse(line);

  const std::string client_key = log_.auth["clientPublicKey"];
  const std::string salt = log_.auth["salt"];
  const std::string service_id = log_.auth["serviceId"];
  const std::string signature = log_.auth["signature"];
  const std::int64_t timestamp = log_.auth["timestamp"];
  const std::string message = "ZORV-MGMT/1\n" + service_id + "\n" + script_.challenge + "\n" +
                              std::to_string(timestamp) + "\n" + client_key + "\n" + salt;
  auto service_key = crypto::Ed25519PrivateKey::from_pem(service_pem()).value().public_key().value();
  auto sig = base64url_decode(signature).value();
  log_.signature_valid = crypto::ed25519_verify(
      service_key, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
      std::span<const std::uint8_t, 64>(sig.data(), 64));
  if (!log_.signature_valid) return failed("signature does not verify");

  if (!script_.material) {
    auto client_public = base64url_decode(client_key).value();
    auto salt_bytes = base64url_decode(salt).value();
    auto shared = crypto::x25519_shared_secret(broker_secret_.span(),
                                               std::span<const std::uint8_t, 32>(client_public.data(), 32));
    if (!shared) return failed("key agreement: " + shared.error().text());
    auto prk = crypto::hkdf_extract(salt_bytes, shared->span()).value();
    std::string info("ZORV/1 management session");
    info.push_back('\0');
    info += script_.challenge;
    auto expanded = crypto::hkdf_expand(prk.span(), to_bytes(info), material_.span());
    if (!expanded) return failed("expand: " + expanded.error().text());
  }
  return true;
}

awaitable<void> ScriptedListener::serve() {
  std::string line = script_.challenge_line.value_or(R"({"type":"challenge","challenge":")" + script_.challenge +
                                                     R"(","brokerPublicKey":")" + broker_public_key_ + "\"}\n");
  Bytes first = to_bytes(line);
  first.insert(first.end(), script_.behind_challenge.begin(), script_.behind_challenge.end());
  if (auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(first), use_nothrow); ec) co_return;
  if (script_.hold_after_challenge) co_return co_await hold();

  auto [ec, n] = co_await asio::async_read_until(socket_, asio::dynamic_buffer(pending_), '\n', use_nothrow);
  if (ec) co_return;
  log_.auth_line = pending_.substr(0, n);
  pending_.erase(0, n);
  if (!check_authentication()) co_return;

  if (script_.behind_challenge.empty()) {
    if (!script_.auth_result) co_return co_await hold();
    Bytes frame = seal(script_.auth_sequence, *script_.auth_result);
    if (auto [wec, wn] = co_await asio::async_write(socket_, asio::buffer(frame), use_nothrow); wec) co_return;
  }
  if (script_.stop_reading_after_auth) {
    // Until the connection breaks or stop() closes it; nothing the client sends is read.
    co_await socket_.async_wait(asio::ip::tcp::socket::wait_error, use_nothrow);
    co_return;
  }

  // The request frame, opened with the client's nonce prefix (bytes 32-35).
  Bytes prefix(4);
  if (auto [rec, rn] = co_await asio::async_read(socket_, asio::buffer(prefix), use_nothrow); rec) co_return;
  const std::uint32_t length = std::uint32_t{prefix[0]} << 24 | std::uint32_t{prefix[1]} << 16 |
                               std::uint32_t{prefix[2]} << 8 | prefix[3];
  if (length < 24 || length > 65536) {
    failed("request frame length " + std::to_string(length));
    co_return;
  }
  Bytes body(length);
  if (auto [rec, rn] = co_await asio::async_read(socket_, asio::buffer(body), use_nothrow); rec) co_return;
  log_.request_frame = prefix;
  log_.request_frame.insert(log_.request_frame.end(), body.begin(), body.end());
  for (int i = 0; i < 8; ++i) log_.request_sequence = log_.request_sequence << 8 | body[i];
  std::array<std::uint8_t, 12> nonce{};
  std::copy_n(material_.data() + 32, 4, nonce.begin());
  std::copy_n(body.data(), 8, nonce.begin() + 4);
  auto cipher = crypto::Aes256Gcm::create(std::span<const std::uint8_t, 32>(material_.data(), 32)).value();
  auto text = std::span(body).subspan(8, length - 24);
  if (!cipher.open(nonce, std::span(body).first(8), text, std::span(body).subspan(length - 16).first<16>())) {
    failed("request frame does not open");
    co_return;
  }
  log_.request.assign(text.begin(), text.end());

  if (!script_.response) co_return co_await hold();
  Bytes frame = seal(script_.response_sequence, *script_.response);
  co_await asio::async_write(socket_, asio::buffer(frame), use_nothrow);
  // Let the client close first, as a Broker would.
  co_await hold();
}

}  // namespace zorv::test
