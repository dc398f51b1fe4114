#pragma once
// Which requests zorv-web answers, decided from the request's header alone, before any body
// is read: only its own loopback address and origin, only the page's files, the command
// endpoint and the tab seat, and the last two only with the run's token.
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app/assets/embedded_file.hpp"

namespace zorv::web {

namespace http = boost::beast::http;

struct ServerAddress {
  explicit ServerAddress(std::uint16_t port);
  std::uint16_t port;
  std::string host;    // "127.0.0.1:PORT", the only Host accepted
  std::string origin;  // "http://127.0.0.1:PORT", the only Origin accepted
  std::string url(std::string_view token) const;  // what the user opens
};

struct PageRequest {
  const EmbeddedFile* file;
};
// The header in which a browser tab names itself (see page_seat.hpp).
inline constexpr std::string_view kPageField = "X-Zorv-Page";

struct InvokeRequest {
  std::string page;  // empty for a caller that is not a page (scripts, tests)
};
enum class SeatAction { claim, release };
struct SeatRequest {
  SeatAction action;
  std::string page;
};
// Answered with 204 and nothing else: the browser's own request for /favicon.ico.
struct NoContent {};
// Answered with `status` and `error` as the error of the answer body; a 405 names the one
// method its path takes in `allow`, sent as the Allow field.
struct HttpRefusal {
  http::status status;
  std::string error;
  std::string_view allow = {};
};
using Admission = std::variant<PageRequest, InvokeRequest, SeatRequest, NoContent, HttpRefusal>;

// In this order: a Host other than the server's own (DNS rebinding) or a foreign Origin
// → 403; an unknown path → 404; a method the path does not take → 405; a command or seat
// request without the token → 401; a malformed page id (or none on a seat request) → 400.
// A request without Origin (not from a browser) is accepted.
Admission admit(const http::request_header<>& header, const ServerAddress& address, std::string_view token);

}  // namespace zorv::web
