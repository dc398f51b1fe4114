#pragma once
// One error vocabulary for the whole core: a message with an optional chain of causes.
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace zorv {

// What went wrong, for code that must decide what to do next (reconnect, retry, give up); the
// text is for people. A wrapped error keeps the kind of its cause.
enum class ErrorKind {
  local,              // this program's own failure, or one of kind unknown
  connection_lost,    // the peer could not be reached, or the stream ended or broke
  timed_out,          // the peer did not answer or move within its time limit
  refused_by_peer,    // the peer answered no (an ERROR record, a rejected login, an untrusted identity)
  invalid_input,      // what the user or the peer gave is malformed or out of bounds
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::local)
      : message_(std::move(message)), kind_(kind) {}
  // The kind is the cause's: a step label says where, not what.
  Error(std::string message, Error cause)
      : message_(std::move(message)), kind_(cause.kind_), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The error's own text, without its causes.
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The same error (text and causes) of another kind.
  Error as(ErrorKind kind) const& {
    Error e = *this;
    e.kind_ = kind;
    return e;
  }
  Error as(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  // The next error in the chain, or null.
  const Error* cause() const { return cause_.get(); }

  // This error placed under a step label: "label: message: causes...".
  Error wrap(std::string label) const& { return Error(std::move(label), *this); }
  Error wrap(std::string label) && { return Error(std::move(label), std::move(*this)); }

  // The whole chain, outermost first, joined by ": ".
  std::string text() const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::local;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::local) {
  return tl::unexpected<Error>(Error(std::move(message), kind));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// The runtime's own text for an I/O error code, of kind timed_out for a time-out, local for a
// cancelled operation and connection_lost for everything else the network reports.
Error io_error(const boost::system::error_code& ec);

}  // namespace zorv
