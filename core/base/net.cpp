/*
 * Resolves a host and connects a TCP or UDP socket to the first address that accepts. Both paths
 * share resolve, which chooses the wording of lookup errors, and then try the endpoints on the
 * calling coroutine's executor.
 */
#include "core/base/net.hpp"

#include <boost/asio/connect.hpp>

namespace zorv {

std::string unbracketed_host(std::string_view host) {
  // The length check keeps a lone "[" from matching as both ends; "[]" becomes an empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

namespace {

template <class Protocol>
awaitable<Result<typename Protocol::resolver::results_type>> resolve(std::string host, std::uint16_t port,
                                                                     LookupErrors lookup) {
  typename Protocol::resolver resolver(co_await asio::this_coro::executor);
  // The port is passed as digits, so numeric_service keeps the resolver from looking up a service
  // name.
  auto [ec, endpoints] = co_await resolver.async_resolve(unbracketed_host(host), std::to_string(port),
                                                         Protocol::resolver::numeric_service, use_nothrow);
  if (!lookup.described) {
    // An empty answer fails the connect below with the runtime's own "not found".
    if (ec) co_return fail(io_error(ec));
    co_return endpoints;
  }
  if (ec) co_return fail(Error("DNS lookup failed: " + ec.message(), lookup.kind));
  if (endpoints.empty()) co_return fail("could not resolve to any address", lookup.kind);
  co_return endpoints;
}

}  // namespace

awaitable<Result<asio::ip::tcp::socket>> connect_tcp(std::string host, std::uint16_t port,
                                                     LookupErrors lookup) {
  using tcp = asio::ip::tcp;
  auto endpoints = co_await resolve<tcp>(std::move(host), port, lookup);
  if (!endpoints) co_return fail(std::move(endpoints.error()));
  // async_connect opens the socket anew for each address, in that address's family.
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec, endpoint] = co_await asio::async_connect(socket, *endpoints, use_nothrow);
  (void)endpoint;
  if (ec) co_return fail(io_error(ec));
  co_return std::move(socket);
}

awaitable<Result<asio::ip::udp::socket>> connect_udp(std::string host, std::uint16_t port,
                                                     LookupErrors lookup) {
  using udp = asio::ip::udp;
  auto endpoints = co_await resolve<udp>(std::move(host), port, lookup);
  if (!endpoints) co_return fail(std::move(endpoints.error()));
  udp::socket socket(co_await asio::this_coro::executor);
  // Reported when the loop has no endpoint to try, which can happen only if the lookup errors are
  // not described.
  error_code last = asio::error::not_found;
  for (const auto& entry : *endpoints) {
    const udp::endpoint remote = entry.endpoint();
    error_code ec;
    // A failed bind or connect leaves the socket open in the previous family, and opening an open
    // socket is an error. The result of close is overwritten by open.
    if (socket.is_open()) socket.close(ec);
    socket.open(remote.protocol(), ec);
    if (!ec) socket.bind(udp::endpoint(remote.protocol(), 0), ec);
    // Connecting a UDP socket only fixes its peer and sends nothing, so success does not show that
    // the peer is reachable.
    if (!ec) socket.connect(remote, ec);
    if (!ec) co_return std::move(socket);
    last = ec;
  }
  co_return fail(io_error(last));
}

}  // namespace zorv
