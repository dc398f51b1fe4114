// Asio's non-template functions (scheduler, reactor, sockets, TLS), compiled once for the whole
// program: every other unit is built with BOOST_ASIO_SEPARATE_COMPILATION and only declares them.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
