// Resolving and connecting, one way for the session's stream, its UDP association and the
// management channel: an IPv6 literal may come in brackets, and each socket is of the family of
// the address it reaches.
#include <gtest/gtest.h>

#include "core/base/net.hpp"
#include "unit/async_run.hpp"

namespace zorv {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// Checks host clean-up and then real connections over loopback, where TCP and UDP sockets must
// reach a local peer in the peer's own address family. Each connection test reads back a port the
// system chose, so no fixed port has to be free. The last test connects to a port that was just
// closed and expects the refusal with its error kind.
TEST(Net, OnlyABracketedHostLosesItsBrackets) {
  struct Case {
    const char* host;
    const char* resolved;
  };
  // Brackets go only as a pair: "[]" becomes empty, while "[::1" and "::1]" stay whole. A zone
  // such as %lo is kept.
  const Case cases[] = {
      {"[::1]", "::1"},   {"::1", "::1"}, {"[fe80::1%lo]", "fe80::1%lo"}, {"broker.example", "broker.example"},
      {"127.0.0.1", "127.0.0.1"}, {"[]", ""}, {"[", "["}, {"[::1", "[::1"}, {"::1]", "::1]"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unbracketed_host(c.host), c.resolved) << c.host;
}

TEST(Net, TcpAndUdpReachEitherLoopbackInItsFamily) {
  struct Case {
    const char* host;
    asio::ip::address listen;
  };
  const Case cases[] = {
      {"127.0.0.1", asio::ip::address_v4::loopback()},
      {"::1", asio::ip::address_v6::loopback()},
      {"[::1]", asio::ip::address_v6::loopback()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    asio::io_context io;
    // Nothing calls accept, because the kernel completes the handshake for a listening socket by
    // itself.
    tcp::acceptor listener(io, tcp::endpoint(c.listen, 0));
    udp::socket peer(io, udp::endpoint(c.listen, 0));

    auto stream = test::run(io, connect_tcp(c.host, listener.local_endpoint().port()));
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->remote_endpoint(), listener.local_endpoint());

    auto datagrams = test::run(io, connect_udp(c.host, peer.local_endpoint().port()));
    ASSERT_TRUE(datagrams) << datagrams.error().text();
    EXPECT_EQ(datagrams->remote_endpoint(), peer.local_endpoint());
    EXPECT_EQ(datagrams->local_endpoint().address().is_v6(), c.listen.is_v6());
    datagrams->send(asio::buffer("ping", 4));
    char received[8];
    udp::endpoint from;
    // This call blocks until a datagram arrives, so the send has to come first.
    EXPECT_EQ(peer.receive_from(asio::buffer(received), from), 4u);
    // The sender's address proves that the datagram left from the connected socket.
    EXPECT_EQ(from, datagrams->local_endpoint());
  }
}

TEST(Net, RefusedConnectIsTheLastConnectionError) {
  asio::io_context io;
  std::uint16_t closed = 0;
  {
    // Binding to port 0 yields a currently free port, and leaving the block closes the listener so
    // that a connect to it is refused.
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = probe.local_endpoint().port();
  }
  auto stream = test::run(io, connect_tcp("127.0.0.1", closed));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().text(), "Connection refused");
  EXPECT_EQ(stream.error().kind(), ErrorKind::connection_lost);
}

}  // namespace
}  // namespace zorv
