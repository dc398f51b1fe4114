/*
 * Brings up one Broker and serves it. create() opens the store, prepares the keys and binds the
 * stream, UDP and management ports, returning at the first step that fails. start() then launches
 * two accept loops and the UDP endpoint on one strand; an accepted socket becomes a StreamSession
 * or a management coroutine. These all work on the BrokerContext that the Broker owns, so the
 * Broker has to outlive them. stop() posts its work to the same strand, which keeps it from
 * running alongside an accept loop.
 */
#include "tools/devbroker/broker.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>

#include "core/base/runtime.hpp"
#include "tools/devbroker/hub_store.hpp"
#include "tools/devbroker/log.hpp"
#include "tools/devbroker/management_listener.hpp"
#include "tools/devbroker/stream_session.hpp"

namespace zorv::devbroker {

namespace {
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// Attempts at finding a port that is free for both TCP and UDP when port 0 was asked for.
constexpr int kPortAttempts = 20;

// An address literal is returned without a lookup. A name is resolved with a blocking call, which
// is why the local io_context is never run, and only the first result is used even when the name
// has several addresses.
Result<asio::ip::address> listen_address(const std::string& host) {
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) return address;
  asio::io_context resolver_context;
  tcp::resolver resolver(resolver_context);
  auto results = resolver.resolve(host, "0", ec);
  if (ec || results.empty()) return fail(Error("resolve " + host, io_error(ec)));
  return results.begin()->endpoint().address();
}

Status open_acceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the one before worked, so ec keeps the first error. The reuse option
  // has to be set before bind to have an effect on it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    // Leaves the acceptor closed, so that create() can open it again in its next attempt.
    acceptor.close();
    return fail(io_error(ec));
  }
  return {};
}

Result<std::shared_ptr<asio::ssl::context>> tls_context(const BrokerOptions& o) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  // Minimum and maximum are both TLS 1.3, so no older version can be negotiated.
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context->native_handle(), TLS1_3_VERSION);
  error_code ec;
  context->use_certificate_chain_file(o.tls_cert, ec);
  if (ec) return fail(Error("load TLS certificate " + o.tls_cert, Error(ec.message())));
  context->use_private_key_file(o.tls_key, asio::ssl::context::pem, ec);
  if (ec) return fail(Error("load TLS private key " + o.tls_key, Error(ec.message())));
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    return fail("the TLS private key does not belong to the certificate");
  }
  return context;
}

void report_task(const std::string& what, std::exception_ptr e) {
  // A null pointer means the coroutine returned normally, which is not logged.
  if (e) log_task_failure(what, task_failure(e));
}
}  // namespace

// The acceptors are built from strand_, which works because the class declares strand_ before
// them.
Broker::Broker(asio::io_context& io, std::unique_ptr<BrokerContext> ctx)
    : io_(io), strand_(asio::make_strand(io)), ctx_(std::move(ctx)), stream_acceptor_(strand_), management_acceptor_(strand_) {}

Result<std::unique_ptr<Broker>> Broker::create(BrokerOptions options, asio::io_context& io) {
  auto store = PrincipalStore::open(options.db);
  if (!store) return fail(Error("open principal store", std::move(store).error()));
  auto ctx = std::make_unique<BrokerContext>(std::move(options), std::move(*store), generate_static_key());
  // The options argument has been moved from, so everything below reads them through o. The
  // reference stays valid after ctx moves into the Broker, because only the pointer moves and not
  // the context it points to.
  const BrokerOptions& o = ctx->options;
  for (const auto& s : o.services) ctx->services[s.id] = s.public_key;
  if (!o.db.empty()) {
    auto saved = load_hub_state(o.db);
    if (!saved) return fail(std::move(saved).error());
    // A successful load can still hold nothing, in which case the hub is left as it was
    // constructed.
    if (*saved) ctx->hub.restore(**saved);
  }

  if (o.tls()) {
    auto tls = tls_context(o);
    if (!tls) return fail(std::move(tls).error());
    ctx->tls = std::move(*tls);
  }
  if (o.aes_only_possible()) {
    // Without a key file a key is generated at each start; with one, the key comes from the file.
    if (o.aes_key_file.empty()) {
      ctx->aes_only_key = generate_static_key();
    } else {
      bool created = false;
      auto key = load_or_create_key_file(o.aes_key_file, created);
      if (!key) return fail(Error("AES-only key", std::move(key).error()));
      ctx->aes_only_key = std::move(*key);
      if (created) log_line("created the AES-only key file " + o.aes_key_file);
    }
  }

  auto address = listen_address(o.host);
  if (!address) return fail(std::move(address).error());
  std::unique_ptr<Broker> broker(new Broker(io, std::move(ctx)));
  const std::string host_text = o.host;

  // The stream and the UDP endpoint share one port number.
  Error last("no attempt");
  // With port 0 the system picks a free TCP port, and UDP must then get the same number. If that
  // number is taken for UDP, both sockets are released and the next round asks for a new one, up
  // to 20 times. A fixed port gets one attempt, since another would only ask for the same number.
  for (int attempt = 0; attempt < (o.port == 0 ? kPortAttempts : 1); ++attempt) {
    if (auto ok = open_acceptor(broker->stream_acceptor_, tcp::endpoint(*address, o.port)); !ok) {
      last = std::move(ok).error();
      continue;
    }
    const std::uint16_t port = broker->stream_acceptor_.local_endpoint().port();
    udp::socket socket(broker->strand_);
    error_code ec;
    socket.open(udp::endpoint(*address, port).protocol(), ec);
    if (!ec) socket.bind(udp::endpoint(*address, port), ec);
    if (ec) {
      last = io_error(ec);
      // The acceptor has to be closed before the next attempt, because opening one that is already
      // open fails. The UDP socket closes itself at the end of the round.
      broker->stream_acceptor_.close();
      continue;
    }
    broker->port_ = port;
    broker->ctx_->udp = std::make_unique<UdpService>(std::move(socket));
    break;
  }
  // An unset udp shows that no attempt succeeded; `last` then holds the reason the final one
  // failed.
  if (!broker->ctx_->udp) return fail(Error("listen on " + host_text + ":" + std::to_string(o.port), last));

  if (auto ok = open_acceptor(broker->management_acceptor_, tcp::endpoint(*address, o.management_port)); !ok) {
    return fail(Error("listen for management on " + host_text + ":" + std::to_string(o.management_port),
                      std::move(ok).error()));
  }
  // Read back from the socket, because a configured port of 0 is replaced by one the system chose.
  broker->management_port_ = broker->management_acceptor_.local_endpoint().port();
  return broker;
}

void Broker::start() {
  asio::co_spawn(strand_, accept_on(stream_acceptor_, &Broker::serve_stream),
                 [](std::exception_ptr e) { report_task("stream listener", e); });
  asio::co_spawn(strand_, accept_on(management_acceptor_, &Broker::serve_management),
                 [](std::exception_ptr e) { report_task("management listener", e); });
  asio::co_spawn(strand_, ctx_->udp->serve(), [](std::exception_ptr e) { report_task("UDP endpoint", e); });
}

void Broker::stop() {
  // The handler holds a bare this, so the Broker must stay alive until it has run.
  asio::post(strand_, [this] {
    error_code ignored;
    stream_acceptor_.close(ignored);
    management_acceptor_.close(ignored);
    ctx_->udp->stop();
    ctx_->sessions.close_all("Broker stopping");
  });
}

awaitable<void> Broker::accept_on(tcp::acceptor& acceptor, void (Broker::*serve)(tcp::socket)) {
  for (;;) {
    // New sockets get the executor of io_ instead of strand_, so work on a connection does not
    // queue behind the listeners.
    auto [ec, socket] = co_await acceptor.async_accept(io_.get_executor(), use_nothrow);
    // Tested before ec, so closing the acceptor ends the loop instead of looking like a passing
    // error. A socket accepted just before the close is dropped here, not served after stop() has
    // closed the sessions.
    if (!acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: wait a moment, go on.
      asio::steady_timer pause(strand_, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_nothrow);
      continue;
    }
    (this->*serve)(std::move(socket));
  }
}

void Broker::serve_stream(tcp::socket socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  StreamSession::start(*ctx_, std::move(socket));
}

void Broker::serve_management(tcp::socket socket) {
  std::string peer = "unknown peer";
  error_code pec;
  // The lookup fails if the peer has already gone; the label then keeps "unknown peer".
  if (auto e = socket.remote_endpoint(pec); !pec) peer = e.address().to_string() + ":" + std::to_string(e.port());
  const std::string label = "management#" + std::to_string(ctx_->next_connection++) + " " + peer;
  // fetch_add returns the count before the addition, so taking a place and testing the limit are
  // one atomic step. With a limit of 2, the callers see 0, 1 and 2, and the third gives its place
  // back and is refused.
  if (ctx_->management_connections.fetch_add(1) >= kMaxManagementConnections) {
    ctx_->management_connections.fetch_sub(1);
    log_line(label + " refused: connection limit reached");
    return;  // the socket closes here
  }
  log_line(label + " accepted");
  BrokerContext* ctx = ctx_.get();
  // The completion handler runs whether the coroutine returns or throws, so an admitted connection
  // gives its place back exactly once.
  asio::co_spawn(socket.get_executor(), serve_management_connection(*ctx, std::move(socket), label),
                 [ctx, label](std::exception_ptr e) {
                   ctx->management_connections.fetch_sub(1);
                   report_task(label, e);
                 });
}

}  // namespace zorv::devbroker
