// udp_bind and udp_ping. A failure of either ends the session for the application (the
// installed session is removed).
#include "core/base/clock.hpp"
#include "core/base/net.hpp"
#include "core/session/commands.hpp"
#include "core/session/connection.hpp"

namespace zorv {

namespace {

using udp = asio::ip::udp;
inline constexpr std::size_t kDatagramBuffer = 2048;
inline constexpr auto kUdpTimeout = std::chrono::seconds(10);

// Gives no value when the socket cannot report its address, so a failed lookup only leaves the
// monitor entry without one.
OptText local_text(const udp::socket& socket) {
  error_code ec;
  auto ep = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  return endpoint_text(ep);
}

// A socket of the resolved Broker address's family, connected to it.
awaitable<Result<std::shared_ptr<udp::socket>>> open_udp(const ConnectionSettings& s) {
  auto socket = co_await connect_udp(s.host, s.port, LookupErrors{.kind = ErrorKind::local});
  if (!socket) co_return fail(std::move(socket.error()));
  co_return std::make_shared<udp::socket>(std::move(*socket));
}

// Receives one datagram of at most 2048 bytes within 10 s.
awaitable<Result<Bytes>> receive_one(udp::socket& socket, const char* timeout_label) {
  // The captured reference lives in the lambda object and not in the coroutine it starts, so `op`
  // has to remain a named local until the await below has finished.
  auto op = [&socket]() -> awaitable<Result<Bytes>> {
    Bytes buffer(kDatagramBuffer);
    auto [ec, n] = co_await socket.async_receive(asio::buffer(buffer), use_nothrow);
    if (ec) co_return fail(io_error(ec));
    // Cuts the buffer to what arrived, so a 60-byte datagram is decoded as 60 bytes and not as
    // 2048 with trailing zeros.
    buffer.resize(n);
    co_return buffer;
  };
  co_return co_await with_timeout<Bytes>(op(), kUdpTimeout, std::string(timeout_label));
}

inline constexpr const char* kUdpWriteTimedOut = "write to the Broker over UDP timed out after 10 seconds";

// Sends one datagram within 10 s; a send that does not finish in time ends the session.
awaitable<Status> send_datagram(Connection& c, udp::socket& socket, const Bytes& datagram) {
  auto op = [&socket, &datagram]() -> awaitable<Status> {
    auto [ec, n] = co_await socket.async_send(asio::buffer(datagram), use_nothrow);
    if (ec) co_return fail(io_error(ec));
    (void)n;
    co_return Status{};
  };
  auto sent = co_await with_timeout<void>(op(), kUdpTimeout, Error(kUdpWriteTimedOut, ErrorKind::timed_out));
  // Only a timeout ends the session at this point, with the timeout as its reason. Other send
  // errors are just returned, and the command that started the exchange deals with them.
  if (!sent && sent.error().kind() == ErrorKind::timed_out) c.end_session(sent.error());
  co_return sent;
}

// Builds the association privately, sends the token in a bind record, and installs the association
// on the session only after the Broker's acknowledgement. Every earlier return drops it together
// with its socket, so a failed bind leaves no half-made association.
awaitable<Status> bind_exchange(Connection& c) {
  // A session that already has an association counts as bound: the call succeeds without sending
  // anything.
  if (c.udp_association()) co_return Status{};
  if (!c.udp_association_token) co_return fail("Broker did not provide a UDP association token");
  std::optional<SessionMaterial> material = c.session_material();
  auto socket = co_await open_udp(c.settings);
  if (!socket) co_return fail(std::move(socket.error()));

  auto association = std::make_shared<UdpConnection>();
  association->token = *c.udp_association_token;
  association->socket = std::move(*socket);
  // Without session material both protection states stay empty, and the records of this
  // association are then encoded and decoded with a null protection pointer.
  if (material) {
    // Sending and receiving each get a state object of their own. Both are stored in the
    // association, so later pings carry on with the same objects the bind used.
    auto tx = material->udp_protection(Role::client);
    if (!tx) co_return fail(std::move(tx.error()));
    auto rx = material->udp_protection(Role::client);
    if (!rx) co_return fail(std::move(rx.error()));
    association->send_crypto.emplace(std::move(*tx));
    association->receive_crypto.emplace(std::move(*rx));
  }
  udp::socket& s = *association->socket;
  const OptText local = local_text(s);

  json header = json::object();
  header["udpAssociationToken"] = association->token;
  SessionCrypto* tx = association->send_crypto ? &*association->send_crypto : nullptr;
  auto datagram = encode_record(kDatagramMagic, RecordType::udp_bind, header, {}, tx, kDefaultLimits);
  if (!datagram) co_return fail(std::move(datagram.error()));
  if (auto sent = co_await send_datagram(c, s, *datagram); !sent) co_return fail(std::move(sent.error()));
  // Logged after the send has succeeded, so the monitor shows no bind record that failed to leave.
  co_await monitor_sent(c.monitor, "udp", RecordType::udp_bind, tx != nullptr, header, 0, *datagram, local, c.remote());

  auto received = co_await receive_one(s, "UDP bind timeout");
  if (!received) co_return fail(std::move(received.error()));
  SessionCrypto* rx = association->receive_crypto ? &*association->receive_crypto : nullptr;
  auto record = decode_datagram(*received, kDatagramMagic, rx, kDefaultLimits);
  if (!record) co_return fail(std::move(record.error()));
  // Logged before its type is checked, so an unexpected answer still appears in the monitor beside
  // the failure it causes.
  co_await monitor_record(c.monitor, "received", "udp", *record, local, c.remote());
  if (record->record_type != RecordType::udp_bind_ack) co_return fail("expected UDP_BIND_ACK");

  // Set before the association is handed to the session, so a status query that finds an
  // association there also finds it bound.
  association->bound = true;
  co_await c.set_udp_association(std::move(association));
  co_await monitor_note(c.monitor, "connection", "UDP association bound", std::nullopt, c.remote());
  co_return Status{};
}

// One ping, in its turn after the pings before it (Connection::udp_exchange); status queries and
// close() never wait for its network round.
awaitable<Status> ping_on(Connection& c, std::shared_ptr<UdpConnection> held) {
  // Null means no association was handed in, so a ping without an earlier bind fails before any
  // network use.
  if (!held) co_return fail("UDP has not been bound");
  // `held` is this coroutine's own share of the association, so the references taken from it stay
  // valid through the send and the wait for the answer.
  UdpConnection& association = *held;
  udp::socket& s = *association.socket;
  const OptText local = local_text(s);

  json header = json::object();
  header["timestamp"] = unix_millis();
  header["udpAssociationToken"] = association.token;
  // The association's protection states are used under the exchange lock only.
  SessionCrypto* tx = association.send_crypto ? &*association.send_crypto : nullptr;
  const bool protected_send = tx != nullptr;
  Result<Bytes> datagram = encode_record(kDatagramMagic, RecordType::ping, header, {}, tx, kDefaultLimits);
  if (!datagram) co_return fail(std::move(datagram.error()));
  if (auto sent = co_await send_datagram(c, s, *datagram); !sent) co_return fail(std::move(sent.error()));
  co_await monitor_sent(c.monitor, "udp", RecordType::ping, protected_send, header, 0, *datagram, local, c.remote());

  // Exactly one datagram is read per ping. If it fails to decode or is not a PONG, the ping fails
  // at once instead of waiting for another.
  auto received = co_await receive_one(s, "UDP ping timeout");
  if (!received) co_return fail(std::move(received.error()));
  SessionCrypto* rx = association.receive_crypto ? &*association.receive_crypto : nullptr;
  Result<Record> record = decode_datagram(*received, kDatagramMagic, rx, kDefaultLimits);
  if (!record) co_return fail(std::move(record.error()));
  co_await monitor_record(c.monitor, "received", "udp", *record, local, c.remote());
  if (record->record_type != RecordType::pong) co_return fail("expected UDP PONG");
  co_return Status{};
}

// Goes through the session's exchange lock, because two pings at once would share the protection
// states and could each read the other's answer.
awaitable<Status> ping_exchange(Connection& c) { co_return co_await c.udp_exchange(ping_on); }

// A UDP command: its note, then its exchange on the installed session, which a failure ends.
awaitable<CommandResult> udp_command(AppHandle app, const char* requested, awaitable<Status> (*exchange)(Connection&)) {
  // Without an active session the command fails here, before the note is written and before the
  // exchange starts.
  auto connection = co_await active(app);
  if (!connection) co_return fail(std::move(connection.error()));
  Connection& c = **connection;
  co_await monitor_note(c.monitor, "command", requested, c.local_address, c.remote());
  auto outcome = co_await exchange(c);
  // `c` refers to the object that `connection` owns, so the pointer is given away only now that
  // the exchange is over. The outcome goes along, and a failed one removes the session.
  co_return co_await end_session_on_failure(std::move(app), std::move(*connection), std::move(outcome));
}

}  // namespace

// Binding again on a bound session succeeds without traffic, though the request is still noted in
// the monitor.
awaitable<CommandResult> udp_bind_command(AppHandle app) {
  co_return co_await udp_command(std::move(app), "UDP binding requested", bind_exchange);
}

// Needs an earlier successful bind on the same session. Since every failure is treated alike,
// pinging before binding ends the session too.
awaitable<CommandResult> udp_ping_command(AppHandle app) {
  co_return co_await udp_command(std::move(app), "UDP PING requested", ping_exchange);
}

}  // namespace zorv
