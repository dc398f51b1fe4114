/*
 * Drives a single management connection from first byte to close. serve_management_connection owns
 * the socket and lends it to exchange, which performs the steps in order and hands failures back
 * as a Status, so that they are logged in one place. parse_authentication_line only yields claims;
 * verify_service then tests them against the known services. The session key is agreed between
 * those two steps, so both verdicts can be sent as protected frames. The accepted request reaches
 * the store through ctx.store.run.
 */
#include "tools/devbroker/management_listener.hpp"

#include <boost/asio/write.hpp>

#include "core/base/clock.hpp"
#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/random.hpp"
#include "core/management/authentication.hpp"
#include "core/base/buffered_reader.hpp"
#include "core/management/frame_io.hpp"
#include "core/management/required_string.hpp"
#include "core/management/management_crypto.hpp"
#include "core/management/session_material.hpp"
#include "tools/devbroker/log.hpp"
#include "tools/devbroker/management_operations.hpp"

namespace zorv::devbroker {

namespace {
using tcp = asio::ip::tcp;

// Applies to each opening step separately, not to their sum: sending the challenge and waiting for
// the authentication line may take 10 seconds each.
constexpr auto kOpeningLimit = std::chrono::seconds(10);
constexpr auto kExchangeLimit = std::chrono::seconds(30);

// Holds what the peer claims about itself. Parsing checks presence and types only; nothing here is
// proven until verify_service succeeds.
struct AuthenticationLine {
  std::string client_public_key;
  std::string salt;
  std::string service_id;
  std::string signature;
  std::int64_t timestamp = 0;
};

Result<AuthenticationLine> parse_authentication_line(std::string_view line) {
  auto value = parse_json_text(line);
  if (!value) return fail(std::move(value).error());
  if (!value->is_object()) return fail("the authentication line is not an object");
  AuthenticationLine a;
  // Each pair decays to const char* and std::string*, which gives the braced list a single element
  // type. The pointers lead into a, so the loop fills the fields in place.
  for (auto [key, out] : {std::pair{"clientPublicKey", &a.client_public_key}, std::pair{"salt", &a.salt},
                          std::pair{"serviceId", &a.service_id}, std::pair{"signature", &a.signature}}) {
    auto s = arg_string(*value, key);
    if (!s) return fail(std::move(s).error());
    *out = std::move(*s);
  }
  auto ts = value->find("timestamp");
  // A timestamp sent as a string or as a fraction such as 1.0 gets the same error as an absent
  // one, since get must only be asked for an integer.
  if (ts == value->end() || !ts->is_number_integer()) return fail("missing field `timestamp`");
  a.timestamp = ts->get<std::int64_t>();
  return a;
}

// Checks the signature and the age of the timestamp. The reason is for the log only.
Status verify_service(const BrokerContext& ctx, const AuthenticationLine& a, const std::string& challenge) {
  auto service = ctx.services.find(a.service_id);
  if (service == ctx.services.end()) return fail("unknown service");
  const std::int64_t now = unix_seconds();
  // The peer's value is only compared, never used in arithmetic, so an extreme timestamp cannot
  // overflow. With now at 1000 the accepted range is 700 to 1300, both ends included.
  if (a.timestamp < now - kManagementClockSkewSeconds || a.timestamp > now + kManagementClockSkewSeconds) {
    return fail("timestamp outside the accepted window");
  }
  auto signature = base64url_decode(a.signature);
  // The length must be settled here because the fixed 64-byte span below is built from a bare
  // pointer and checks nothing itself.
  if (!signature || signature->size() != 64) return fail("malformed signature");
  // The challenge passed in is the one this side generated for the connection, not a copy echoed
  // by the peer.
  const std::string message =
      management_authentication_message(a.service_id, challenge, a.timestamp, a.client_public_key, a.salt);
  if (!crypto::ed25519_verify(service->second, std::span(reinterpret_cast<const std::uint8_t*>(message.data()),
                                                          message.size()),
                              std::span<const std::uint8_t, 64>(signature->data(), 64))) {
    return fail("signature does not verify");
  }
  return {};
}

// JSON values are built outside coroutines: GCC 12 mishandles initializer lists in coroutine frames.
std::string challenge_line(const std::string& challenge, const std::string& broker_public_key) {
  // The ordered type keeps "type" as the first member. dump() without indentation escapes line
  // breaks inside strings, so the appended LF is the only one and ends the message.
  ordered_json opening{{"type", "challenge"}, {"challenge", challenge}, {"brokerPublicKey", broker_public_key}};
  return opening.dump() + "\n";
}
// A refusal reads the same whatever verify_service found, so the peer does not learn whether the
// service, the timestamp or the signature was at fault.
json authentication_answer(bool ok) {
  if (ok) return json{{"ok", true}};
  return json{{"ok", false}, {"error", "authentication_failed"}, {"message", "management authentication failed"}};
}

// The store work of one request; a named type because GCC 12 miscompiles lambdas with
// init-captures inside coroutines.
struct ApplyRequest {
  // Shared ownership makes copies of this work cheap and keeps the request alive for as long as
  // one of them exists.
  std::shared_ptr<const json> request;
  ManagementOutcome operator()(PrincipalStore& store) const { return handle_management_request(store, *request); }
};
ApplyRequest apply_work(json request) {
  ApplyRequest work;
  work.request = std::make_shared<const json>(std::move(request));
  return work;
}

// Both parameters are references held across a suspension, so the caller must keep them alive
// until the await ends. A temporary passed within the awaiting expression, as exchange does with
// challenge_line, lives long enough.
awaitable<Status> write_text(tcp::socket& socket, const std::string& text) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), use_nothrow);
  if (ec) co_return fail(io_error(ec));
  co_return Status{};
}

// The exchange itself; its error (never carrying a secret) is what the log reports.
awaitable<Status> exchange(BrokerContext& ctx, tcp::socket& socket, const std::string& label) {
  // Fresh for each connection. The same string must go into the key material and the signature
  // check below.
  const std::string challenge = random_id(32);
  if (auto sent = co_await with_timeout(write_text(socket, challenge_line(challenge, ctx.management_key.public_text)),
                                        kOpeningLimit,
                                        "write management challenge timed out");
      !sent) {
    co_return fail(std::move(sent).error());
  }

  // The same reader must serve the line and the later request frame: bytes it buffered beyond the
  // first LF would be lost to a second reader.
  BufferedReader reader(socket);
  auto line = co_await with_timeout(
      reader.read_line(kManagementAuthLineLimit, "management authentication line is too long"), kOpeningLimit,
      "wait for management authentication timed out");
  if (!line) co_return fail(std::move(line).error());
  auto auth = parse_authentication_line(*line);
  if (!auth) co_return fail(Error("invalid management authentication line", std::move(auth).error()));

  // The key is agreed first: even a refusal travels as a protected frame.
  auto material = management_session_material(ctx.management_key.secret.span(), auth->client_public_key, auth->salt,
                                              challenge);
  if (!material) co_return fail(std::move(material).error());
  auto crypto = ManagementCrypto::for_broker(*material);
  if (!crypto) co_return fail(std::move(crypto).error());

  if (auto verified = verify_service(ctx, *auth, challenge); !verified) {
    log_line(label + " authentication of service " + log_safe(auth->service_id) +
             " refused: " + verified.error().message());
    (void)co_await with_timeout(
        management_write_frame(socket, *crypto, authentication_answer(false)),
        kExchangeLimit, "write management answer timed out");
    // The refusal is already logged, so this counts as a normal end; an error would make
    // serve_management_connection log a second line. For the same reason a failed write of the
    // refusal is dropped.
    co_return Status{};
  }
  if (auto sent = co_await with_timeout(management_write_frame(socket, *crypto, authentication_answer(true)), kExchangeLimit,
                                        "write management answer timed out");
      !sent) {
    co_return fail(std::move(sent).error());
  }

  auto request = co_await with_timeout(management_read_frame(reader, *crypto), kExchangeLimit,
                                       "wait for management request timed out");
  if (!request) co_return fail(std::move(request).error());
  auto outcome = co_await ctx.store.run(apply_work(std::move(*request)));
  // Sessions are closed after the store has changed and before the response is written, so a
  // client that reads success knows the closing has already been requested.
  if (outcome.affected_principal) {
    ctx.sessions.close_principal(*outcome.affected_principal, "principal changed by management");
  }
  // The response itself stays out of the log because it may hold a new password. Logging before
  // the write records the operation even if the answer cannot be delivered.
  log_line(label + " service " + log_safe(auth->service_id) + ": " + log_safe(outcome.summary));
  co_return co_await with_timeout(management_write_frame(socket, *crypto, outcome.response), kExchangeLimit,
                                  "write management response timed out");
}

}  // namespace

// The socket and label are taken by value so that the coroutine frame owns what exchange refers
// to. ctx is only a reference and must outlive the connection.
awaitable<void> serve_management_connection(BrokerContext& ctx, tcp::socket socket, std::string label) {
  auto done = co_await exchange(ctx, socket, label);
  if (!done) log_line(label + " ended: " + log_safe(done.error().text()));
  // The overloads with an error code keep a peer that has already gone from turning the cleanup
  // into an exception.
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace zorv::devbroker
