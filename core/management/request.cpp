/*
 * Runs one management exchange as a coroutine on its own TCP connection. The challenge and the
 * authentication line travel as plain text; everything after them goes through a single
 * ManagementCrypto built from the derived session material. The steps can't be reordered, since
 * the signature and the key derivation both need the challenge, and the request has to wait for an
 * accepted authentication. The first failure ends the coroutine, and no step is retried.
 */
#include "core/management/request.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/net.hpp"
#include "core/crypto/base64url.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/random.hpp"
#include "core/management/authentication.hpp"
#include "core/base/buffered_reader.hpp"
#include "core/management/challenge.hpp"
#include "core/management/frame_io.hpp"
#include "core/management/management_crypto.hpp"
#include "core/management/response.hpp"
#include "core/management/session_material.hpp"
#include "core/base/text.hpp"

namespace zorv {

namespace {
using asio::ip::tcp;

// `socket` and `text` are references held across a suspension, so both must outlive the write. The
// caller keeps them as locals while it awaits.
awaitable<Status> write_all(tcp::socket& socket, const std::string& text) {
  // async_write finishes only when the whole buffer is out or an error occurs, so `n` needs no
  // check.
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), use_nothrow);
  if (ec) co_return fail(io_error(ec));
  co_return Status{};
}

// `timestamp` stays 0 here, because the caller reads the clock itself when no fixed values were
// given.
ManagementEphemeral fresh_ephemeral() {
  ManagementEphemeral e;
  random_bytes(e.secret.span());
  random_bytes(e.salt);
  return e;
}
}  // namespace

awaitable<Result<json>> management_request(ManagementSettings settings, json request) {
  co_return co_await management_request(std::move(settings), std::move(request), ManagementLimits{});
}

// The parameters are taken by value so that they live in the coroutine frame until the end; this
// also gives the function its own PEM to wipe. `limits.exchange` starts anew for each of four
// waits, so with the defaults the limits add up to 10 + 10 + 4 * 30 = 140 seconds.
awaitable<Result<json>> management_request(ManagementSettings settings, json request, ManagementLimits limits,
                                           std::optional<ManagementEphemeral> fixed) {
  if (auto valid = validate_management_settings(settings); !valid) co_return fail(std::move(valid).error());

  auto connected = co_await with_timeout(connect_tcp(settings.host, settings.port, LookupErrors{.described = false}),
                                         limits.connect,
                                         "connect to management listener timed out");
  if (!connected) co_return fail(std::move(connected).error());
  tcp::socket socket = std::move(*connected);
  // One reader serves the whole connection: bytes arriving behind the challenge line may already
  // sit in its buffer, and a second reader would miss them.
  BufferedReader reader(socket);

  // The challenge line, read through the reader that also reads every later frame.
  auto line = co_await with_timeout(
      reader.read_line(kManagementChallengeLineLimit, "management challenge line is too long"), limits.challenge,
      "wait for management challenge timed out");
  if (!line) co_return fail(std::move(line).error());
  if (!is_valid_utf8(*line)) co_return fail("management challenge line is not valid UTF-8");
  auto challenge = parse_management_challenge(*line);
  if (!challenge) co_return fail(std::move(challenge).error());
  // The pin is compared before the private key is parsed and before anything is sent, so a Broker
  // with another key receives no signature.
  if (auto pinned = check_pinned_broker_key(challenge->broker_public_key, settings.broker_public_key); !pinned) {
    co_return fail(std::move(pinned).error());
  }

  // Fresh key agreement secret and salt, then the clock.
  ManagementEphemeral ephemeral = fixed ? std::move(*fixed) : fresh_ephemeral();
  auto public_key = crypto::x25519_public_key(ephemeral.secret.span());
  if (!public_key) co_return fail(Error("generate management key agreement", std::move(public_key).error()));
  const std::string client_public_key = base64url_encode(*public_key);
  // This same text is sent to the Broker and later decoded for the key derivation, so both sides
  // work from one salt.
  const std::string salt = base64url_encode(ephemeral.salt);
  // Moving the contents out of `fixed` leaves the optional engaged, so it can still be tested
  // here.
  const std::int64_t timestamp = fixed ? ephemeral.timestamp : unix_seconds();

  auto signing_key = crypto::Ed25519PrivateKey::from_pem(settings.private_key_pem);
  // Wiped before the parse result is checked, so that a PEM that fails to parse is cleared as
  // well.
  wipe_string(settings.private_key_pem);
  if (!signing_key) co_return fail(Error("read Ed25519 private PEM", std::move(signing_key).error()));

  auto auth_line = signed_management_authentication_line(*signing_key, settings.service_id, challenge->challenge,
                                                         timestamp, client_public_key, salt);
  if (!auth_line) co_return fail(std::move(auth_line).error());
  if (auto sent = co_await with_timeout(write_all(socket, *auth_line), limits.exchange,
                                        "write management authentication timed out");
      !sent) {
    co_return fail(std::move(sent).error());
  }

  // Key derivation errors surface only after the authentication line has gone out.
  auto material =
      management_session_material(ephemeral.secret.span(), challenge->broker_public_key, salt, challenge->challenge);
  if (!material) co_return fail(std::move(material).error());
  auto crypto = ManagementCrypto::for_client(*material);
  if (!crypto) co_return fail(std::move(crypto).error());

  // This is the first frame read with the session key, so differing keys can't show up earlier
  // than here.
  auto auth_result = co_await with_timeout(management_read_frame(reader, *crypto), limits.exchange,
                                           "wait for management authentication result timed out");
  if (!auth_result) co_return fail(std::move(auth_result).error());
  if (auto accepted = check_management_authentication(*auth_result); !accepted) {
    co_return fail(std::move(accepted).error());
  }

  if (auto sent = co_await with_timeout(management_write_frame(socket, *crypto, request), limits.exchange,
                                        "write management request timed out");
      !sent) {
    co_return fail(std::move(sent).error());
  }
  // The request has been written by now, so a failure from here on doesn't tell whether the Broker
  // carried it out.
  auto response = co_await with_timeout(management_read_frame(reader, *crypto), limits.exchange,
                                        "wait for management response timed out");
  if (!response) co_return fail(std::move(response).error());
  // The connection closes when `socket` goes out of scope; no closing message is sent.
  co_return management_response_result(std::move(*response));
}

}  // namespace zorv
