// zorv-devbroker's stream sessions: the handshake and the conversation handlers. One Broker
// context per input; the input's records reach a StreamSession through a connected socket pair.
// The first byte chooses how the session begins:
//   0  the records from the first one on (the handshake handlers see them)
//   1  a plain HELLO and a valid AUTH first (the conversation handlers see the records)
//   2  the AES-only key agreement and a protected AUTH first, then the records sealed with the
//      agreed key (past the tag on the Broker's side)
//   3  the input after the first byte as raw stream bytes
#include <sys/socket.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>

#include "core/crypto/base64url.hpp"
#include "core/protocol/key_material.hpp"
#include "core/protocol/record_reader.hpp"
#include "fuzz/fuzz_input.hpp"
#include "fuzz/sealed_record.hpp"
#include "tools/devbroker/password_hash.hpp"
#include "tools/devbroker/stream_session.hpp"
#include "tools/devbroker/udp_service.hpp"

namespace {
using namespace zorv;
using namespace zorv::devbroker;
using LocalSocket = asio::local::stream_protocol::socket;

constexpr std::uint32_t kRounds = 1000;  // password derivations stay cheap
const std::array<std::uint8_t, 32> kBrokerSecret = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                                    0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20,
                                                    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                                    0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30};
const std::array<std::uint8_t, 32> kClientSecret = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
const std::array<std::uint8_t, 32> kClientSalt = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                  9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

const std::string& stored_verifier() {
  static const std::string verifier = *hash_password("fuzz-password", kRounds);
  return verifier;
}

std::unique_ptr<BrokerContext> make_context(asio::io_context& io, bool aes_only) {
  BrokerOptions o;
  o.retention = 16;
  o.max_queued_bytes = 1u << 20;
  o.encryption_required = aes_only;
  auto store = PrincipalStore::open("");
  if (!store) std::abort();
  Principal p;
  p.client_id = "fuzz";
  p.username = "fuzz";
  p.principal_kind = "client";
  p.max_payload_bytes = 4096;
  p.publish = {"fuzz/#", "a/+/c"};
  p.subscribe = {"fuzz/#", "#"};
  p.delivery_grants = {{"fuzz/shared/#", "shared", "g"}};
  if (!store->insert(p, stored_verifier())) std::abort();
  auto ctx = std::make_unique<BrokerContext>(std::move(o), std::move(*store), generate_static_key());
  if (aes_only) {
    auto key = static_key_from_text(base64url_encode(kBrokerSecret));
    if (!key) std::abort();
    ctx->aes_only_key = std::move(*key);
  }
  asio::ip::udp::socket udp(io);
  udp.open(asio::ip::udp::v4());
  udp.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  ctx->udp = std::make_unique<UdpService>(std::move(udp));
  return ctx;
}

struct Piece {
  std::uint8_t type;
  std::span<const std::uint8_t> header;
  std::span<const std::uint8_t> payload;
};

awaitable<bool> send(LocalSocket& socket, const std::vector<std::uint8_t>& bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), use_nothrow);
  co_return !ec;
}

json auth_header() {
  json h = json::object();
  h["clientId"] = "fuzz";
  h["username"] = "fuzz";
  h["password"] = "fuzz-password";
  return h;
}

// The client's side: the chosen opening, the records, end of input, then everything the Broker
// writes until it closes.
awaitable<void> client(LocalSocket& socket, std::uint8_t opening, std::string broker_public_key,
                       std::vector<Piece> pieces, std::span<const std::uint8_t> raw, bool& done) {
  BufferedReader<LocalSocket> reader(socket, 1024);
  std::optional<SessionCrypto> tx;
  bool ok = true;
  if (opening == 1 || opening == 2) {
    ok = co_await send(socket, *encode_record(kStreamMagic, RecordType::hello, json::object(), {}, nullptr, kDefaultLimits));
  }
  if (ok && opening == 2) {
    // The opening is fixed and the Broker fresh: a failure up to AUTH is a fault of the Broker.
    auto hello_ack = co_await read_record(reader, kStreamMagic, nullptr, kDefaultLimits);
    if (!hello_ack || hello_ack->record_type != RecordType::hello_ack) std::abort();
    auto agreement = AesOnlyClientKeyAgreement::from_parts(kClientSecret, kClientSalt);
    if (!agreement) std::abort();
    json request = json::object();
    request["clientKeyAgreementPublicKey"] = agreement->client_public_key();
    request["clientKeyAgreementSalt"] = agreement->client_salt();
    if (!co_await send(socket, *encode_record(kStreamMagic, RecordType::key_request, request, {}, nullptr, kDefaultLimits)))
      std::abort();
    auto key = co_await read_record(reader, kStreamMagic, nullptr, kDefaultLimits);
    if (!key || key->record_type != RecordType::key) std::abort();
    auto session_key = std::move(*agreement).derive_session_key(key->header, broker_public_key);
    if (!session_key) std::abort();
    auto material = SessionMaterial::from_key_header(key->header, session_key->span());
    if (!material) std::abort();
    auto sealing = material->stream_protection(Role::client);
    if (!sealing) std::abort();
    tx.emplace(std::move(*sealing));
    ok = co_await send(socket, *encode_record(kStreamMagic, RecordType::auth, auth_header(), {}, &*tx, kDefaultLimits));
  }
  if (ok && opening == 1) {
    ok = co_await send(socket, *encode_record(kStreamMagic, RecordType::auth, auth_header(), {}, nullptr, kDefaultLimits));
  }
  if (opening == 3) {
    ok = co_await send(socket, std::vector<std::uint8_t>(raw.begin(), raw.end()));
  } else {
    for (const auto& p : pieces) {
      if (!ok) break;
      const std::string members = tx ? "\"seq\":" + std::to_string(tx->next_send_sequence()) : "";
      ok = co_await send(socket, fuzz::build_record(kStreamMagic, p.type, fuzz::splice_members(p.header, members),
                                                    p.payload, tx ? &*tx : nullptr));
    }
  }
  error_code ignored;
  socket.shutdown(LocalSocket::shutdown_send, ignored);
  std::array<std::uint8_t, 4096> sink{};
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), use_nothrow);
    if (ec) break;
  }
  done = true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t opening = in.byte() % 4;
  std::vector<Piece> pieces;
  std::span<const std::uint8_t> raw;
  if (opening == 3) {
    raw = in.rest();
  } else {
    for (int i = 0; i < 24 && !in.empty(); ++i) {
      const std::uint8_t type = in.byte();
      auto header = in.slice();
      pieces.push_back({type, header, in.slice()});
    }
  }

  // Declared before the io_context, so that every handler is gone before the context is; the
  // context's own socket goes first, by hand.
  std::unique_ptr<BrokerContext> ctx;
  asio::io_context io;
  ctx = make_context(io, opening == 2);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  asio::ip::tcp::socket server(io);
  server.assign(asio::ip::tcp::v4(), fds[0]);
  LocalSocket client_socket(io);
  client_socket.assign(asio::local::stream_protocol(), fds[1]);

  StreamSession::start(*ctx, std::move(server));
  bool done = false;
  const std::string broker_public_key = ctx->aes_only_key ? ctx->aes_only_key->public_text : "";
  asio::co_spawn(io, client(client_socket, opening, broker_public_key, std::move(pieces), raw, done), asio::detached);
  while (!done || ctx->sessions.size() > 0) {
    if (io.run_one() == 0) break;
  }
  io.poll();
  ctx->udp.reset();  // its socket belongs to `io`
  return 0;
}
