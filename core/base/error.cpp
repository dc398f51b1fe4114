#include "core/base/error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace zorv {

std::string Error::text() const {
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

Error io_error(const boost::system::error_code& ec) {
  // End of stream inside or before a record is reported with one stable text, so that
  // callers and the page can recognise a lost connection.
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) {
    return Error("unexpected EOF", ErrorKind::connection_lost);
  }
  if (ec == boost::asio::error::timed_out) return Error(ec.message(), ErrorKind::timed_out);
  if (ec == boost::asio::error::operation_aborted) return Error(ec.message(), ErrorKind::local);
  return Error(ec.message(), ErrorKind::connection_lost);
}

}  // namespace zorv
