#pragma once
// Name resolution and connecting, one way for the session's stream, its UDP association and the
// management channel.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/async.hpp"

namespace zorv {

// The host as the resolver takes it: an IPv6 literal may be given in its bracketed address form
// ("[::1]"), which loses its brackets; any other host is returned as it is.
std::string unbracketed_host(std::string_view host);

// How a failed lookup reads. Described: "DNS lookup failed: <resolver's reason>", or "could not
// resolve to any address" when the lookup gave nothing, both of `kind`. Otherwise the resolver's
// own text (io_error).
struct LookupErrors {
  bool described = true;
  ErrorKind kind = ErrorKind::connection_lost;
};

// Resolves `host` (see unbracketed_host) with `port` and connects to the resolved addresses in
// order, each through a socket of that address's family, until one connects. Fails with the
// lookup error (see LookupErrors) or with the last connection error (io_error).
awaitable<Result<asio::ip::tcp::socket>> connect_tcp(std::string host, std::uint16_t port,
                                                     LookupErrors lookup = {});
// The same for a connected UDP socket, bound to the wildcard address of its family with a port
// chosen by the system; a failed open or bind is its io_error.
awaitable<Result<asio::ip::udp::socket>> connect_udp(std::string host, std::uint16_t port,
                                                     LookupErrors lookup = {});

}  // namespace zorv
