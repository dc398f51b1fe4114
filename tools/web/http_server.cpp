/*
 * Accepts loopback connections and answers their HTTP requests with page files, seat changes or
 * command results. HttpServer::start() inflates the page, binds the port and spawns
 * accept_connections(), which spawns a serve_connection() for each connection it takes. There a
 * command passes the header read, admit(), the body read, the seat check and run_call() in that
 * order, and one that fails a step does not reach the next. The coroutines share one State by
 * shared_ptr, so it can outlive the HttpServer handle.
 */
#include "tools/web/http_server.hpp"

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <vector>

#include "app/assets/assets.hpp"
#include "core/commands/runner.hpp"
#include "core/base/runtime.hpp"
#include "tools/web/page_seat.hpp"
#include "tools/web/request_policy.hpp"

namespace zorv::web {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct HttpServer::State {
  State(asio::any_io_executor ex, std::uint16_t port_, AppHandle app_, std::string token_, ServerLimits limits_)
      : executor(ex), strand(asio::make_strand(ex)), acceptor(strand), address(port_), app(std::move(app_)), token(std::move(token_)), limits(limits_) {}
  asio::any_io_executor executor;
  asio::any_io_executor strand;  // the acceptor's: accepting and stopping never overlap
  tcp::acceptor acceptor;
  ServerAddress address;
  AppHandle app;
  std::string token;
  ServerLimits limits;
  std::vector<std::pair<const EmbeddedFile*, std::string>> page;  // inflated once at start
  std::atomic<std::size_t> connections{0};
  PageSeat seat;
};

namespace {

using State = HttpServer::State;
using Response = http::response<http::string_body>;

constexpr std::string_view kJson = "application/json; charset=utf-8";
// The page shows this text as it is; it recognises the answer by its status, 409.
constexpr std::string_view kOtherTab = "ZORV Client is open in another tab";

Response make_response(http::status status, unsigned version, std::string_view content_type, std::string body) {
  Response res{status, version};
  res.set(http::field::content_type, content_type);
  res.set("Content-Security-Policy", kContentSecurityPolicy);
  res.set("X-Content-Type-Options", kContentTypeOptions);
  res.set(http::field::cache_control, "no-store");
  res.set("Referrer-Policy", "no-referrer");
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  res.prepare_payload();
  return res;
}

Response refusal_response(const HttpRefusal& refusal, unsigned version) {
  Response res = make_response(refusal.status, version, kJson, answer_body(fail(refusal.error)));
  if (refusal.status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
  if (!refusal.allow.empty()) res.set(http::field::allow, refusal.allow);
  return res;
}

bool is_parse_error(const error_code& ec) {
  // Beast's HTTP errors share one category, which socket errors and timeouts do not use. It also
  // holds header_limit, body_limit and end_of_stream, so the caller has to sort those out itself.
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category();
}

struct ConnectionCount {
  std::atomic<std::size_t>& count;
  // Runs however serve_connection() ends, by a break or an exception, so the place counted in
  // accept_connections() is given back.
  ~ConnectionCount() { --count; }
};

awaitable<void> serve_connection(std::shared_ptr<State> s, tcp::socket socket) {
  ConnectionCount counted{s->connections};
  beast::tcp_stream stream(std::move(socket));
  // Outlives the single request, because bytes read past one request's end are the start of the
  // next. A parser handles one message only and is made anew in each round.
  beast::flat_buffer buffer;

  auto send = [&](Response& res, bool keep_alive) -> awaitable<bool> {
    res.keep_alive(keep_alive);
    stream.expires_after(s->limits.write_timeout);
    auto [ec, n] = co_await http::async_write(stream, res, use_nothrow);
    co_return !ec && keep_alive;
  };

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(s->limits.max_header_bytes));
    parser.body_limit(kMaxCallBytes);
    stream.expires_after(s->limits.idle_timeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_nothrow);
    if (ec == http::error::header_limit) {
      auto res = make_response(http::status::request_header_fields_too_large, 11, kJson,
                               answer_body(fail("request header too large")));
      co_await send(res, false);
      break;
    }
    // A Content-Length above the limit is refused here, before the body is read in full. The
    // answer uses 11, HTTP/1.1, instead of a version from the failed parse.
    if (ec == http::error::body_limit) {
      auto res = refusal_response({http::status::payload_too_large, "request body exceeds " +
                                                                        std::to_string(kMaxCallBytes) + " bytes"},
                                  11);
      co_await send(res, false);
      break;
    }
    if (ec && is_parse_error(ec) && ec != http::error::end_of_stream) {
      auto res = refusal_response({http::status::bad_request, "malformed request"}, 11);
      co_await send(res, false);
      break;
    }
    if (ec) break;  // closed, reset or idle too long

    const auto& header = parser.get();
    const unsigned version = header.version();
    Admission admission = admit(header.base(), s->address, s->token);

    if (auto* refusal = std::get_if<HttpRefusal>(&admission)) {
      // The body, if any, was not read: the connection cannot carry another request.
      auto res = refusal_response(*refusal, version);
      co_await send(res, false);
      break;
    }

    if (auto* page = std::get_if<PageRequest>(&admission)) {
      std::string body;
      for (const auto& [file, text] : s->page) {
        // Compares addresses, not paths: the file admit() found must be the very object start()
        // stored, or the body stays empty.
        if (file == page->file) body = text;
      }
      auto res = make_response(http::status::ok, version, page->file->content_type, std::move(body));
      // A GET that announces a body leaves the parser unfinished. The unread bytes would be taken
      // for the next request, so the connection then closes after the answer.
      if (!co_await send(res, parser.keep_alive() && parser.is_done())) break;
      continue;
    }

    if (std::holds_alternative<NoContent>(admission)) {
      Response res{http::status::no_content, version};
      res.set("Content-Security-Policy", kContentSecurityPolicy);
      res.set(http::field::cache_control, "no-store");
      if (!co_await send(res, parser.keep_alive() && parser.is_done())) break;
      continue;
    }

    // POST with the token: now the body is worth reading.
    if (!parser.is_done()) {
      // Such a client holds back its body until told to go on. Asking only after admit() spares a
      // refused client the upload.
      if (beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        stream.expires_after(s->limits.write_timeout);
        auto [wec, wn] = co_await http::async_write(stream, go_on, use_nothrow);
        if (wec) break;
      }
      stream.expires_after(s->limits.idle_timeout);
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_nothrow);
      // A chunked body declares no total length, so its excess shows only while it is being read.
      if (bec == http::error::body_limit) {
        auto res = refusal_response(
            {http::status::payload_too_large, "request body exceeds " + std::to_string(kMaxCallBytes) + " bytes"},
            version);
        co_await send(res, false);
        break;
      }
      if (bec) break;
    }
    const bool keep_alive = parser.keep_alive();
    // A seat request's body is read but not looked at; the page id came from the header. Reading
    // it leaves the connection ready for the next request.
    if (auto* seat = std::get_if<SeatRequest>(&admission)) {
      if (seat->action == SeatAction::claim) {
        s->seat.claim(seat->page);
      } else {
        s->seat.release(seat->page);
      }
      auto res = make_response(http::status::ok, version, kJson, answer_body(CommandResult(ordered_json(nullptr))));
      if (!co_await send(res, keep_alive)) break;
      continue;
    }
    const auto& page = std::get<InvokeRequest>(admission).page;
    // admit() also takes a free seat and renews the holder's time, so it runs once per call and
    // before the command. A call without a page id bypasses the seat and leaves it unchanged.
    if (!page.empty() && !s->seat.admit(page)) {
      auto res = make_response(http::status::conflict, version, kJson, answer_body(fail(std::string(kOtherTab))));
      if (!co_await send(res, keep_alive)) break;
      continue;
    }

    stream.expires_never();  // a command may take as long as it needs (connect has no deadline)

    auto answer = co_await run_call(s->app, std::move(parser.get().body()));
    // A call that could not be decoded is the client's fault; a command's own error is an answer.
    auto res = make_response(answer.refused ? http::status::bad_request : http::status::ok, version, kJson,
                             answer_body(answer.result));
    if (!co_await send(res, keep_alive)) break;
  }

  error_code ignored;
  // Tells the client that no more data follows; the socket itself closes when the stream is
  // destroyed.
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<void> accept_connections(std::shared_ptr<State> s) {
  for (;;) {
    auto [ec, socket] = co_await s->acceptor.async_accept(use_nothrow);
    // stop() may close the acceptor after an accept has succeeded but before this coroutine
    // resumes, so is_open() is checked as well as the error.
    if (!s->acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors or similar: pause rather than spin, then go on serving.
      asio::steady_timer pause(s->strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_nothrow);
      continue;
    }
    // Only this coroutine raises the count, so no other accept can slip in between the check and
    // the increment. With a limit of 64, a 65th connection is closed without an answer.
    if (s->connections.load() >= s->limits.max_connections) {
      error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Counted before the spawn, since the next accept may be checked before the new coroutine has
    // begun to run.
    ++s->connections;
    spawn_detached(s->executor, serve_connection(s, std::move(socket)), "zorv-web connection");
  }
}

}  // namespace

Result<std::shared_ptr<HttpServer>> HttpServer::start(asio::any_io_executor executor, std::uint16_t port, AppHandle app,
                                                      std::string token, ServerLimits limits) {
  auto s = std::make_shared<State>(executor, port, std::move(app), std::move(token), limits);
  // Inflating before the port is opened means that a bad file leaves no listener behind. The list
  // does not change once connections are served, so they read it without a lock.
  for (const auto& file : embedded_page_files()) {
    auto text = gunzip(file.gzip);
    if (!text) return fail(text.error().wrap("inflate the page file " + std::string(file.path)));
    s->page.emplace_back(&file, std::move(*text));
  }

  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  s->acceptor.open(endpoint.protocol(), ec);
  if (!ec) s->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s->acceptor.bind(endpoint, ec);
  if (!ec) s->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(io_error(ec).wrap("listen on 127.0.0.1:" + std::to_string(port)));
  // With port 0 the system picks the port, say 50000. admit() compares Host and Origin with this
  // address, so it has to be set before the listener is spawned.
  s->address = ServerAddress(s->acceptor.local_endpoint().port());

  spawn_detached(s->strand, accept_connections(s), "zorv-web listener");
  return std::make_shared<HttpServer>(s);
}

std::uint16_t HttpServer::port() const { return state_->address.port; }

std::string HttpServer::url() const { return state_->address.url(state_->token); }

void HttpServer::stop() {
  // Posting keeps the close on the acceptor's strand, so stop() may return before it has happened.
  // The captured reference keeps State alive until then.
  asio::post(state_->strand, [s = state_] {
    error_code ignored;
    s->acceptor.close(ignored);
  });
}

}  // namespace zorv::web
