#pragma once
// One error vocabulary for the whole core: a message with an optional chain of causes.
#include <boost/system/error_code.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace zorv {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The error's own text, without its causes.
  const std::string& message() const { return message_; }
  // The next error in the chain, or null.
  const Error* cause() const { return cause_.get(); }

  // This error placed under a step label: "label: message: causes...".
  Error wrap(std::string label) const& { return Error(std::move(label), *this); }
  Error wrap(std::string label) && { return Error(std::move(label), std::move(*this)); }

  // The whole chain, outermost first, joined by ": ".
  std::string text() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error(std::move(message))); }
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// The runtime's own text for an I/O error code.
Error io_error(const boost::system::error_code& ec);

}  // namespace zorv
