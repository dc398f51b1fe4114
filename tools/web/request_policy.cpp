/*
 * Turns a request header into an Admission, which tells the server what to serve or how to refuse.
 * admit() checks Host and Origin first, then splits by path: the command and seat paths need POST,
 * the token and a page id check, and the rest are looked up as assets. It keeps no state and reads
 * no body.
 */
#include "tools/web/request_policy.hpp"

#include "app/assets/assets.hpp"
#include "tools/web/page_seat.hpp"
#include "tools/web/access_token.hpp"

namespace zorv::web {

namespace {

// The field's only value; a missing or repeated field gives nothing.
std::optional<std::string_view> single(const http::request_header<>& header, http::field name) {
  // Two equal copies of a field are refused as well, so there is no question of which one counts.
  if (header.count(name) != 1) return std::nullopt;
  auto value = header[name];
  return std::string_view(value.data(), value.size());
}

std::optional<std::string_view> single(const http::request_header<>& header, std::string_view name) {
  if (header.count(name) != 1) return std::nullopt;
  auto value = header[name];
  return std::string_view(value.data(), value.size());
}

bool has_token(const http::request_header<>& header, std::string_view token) {
  auto authorization = single(header, http::field::authorization);
  return authorization && bearer_matches(*authorization, token);
}

constexpr std::string_view kBadPage = "request refused: malformed X-Zorv-Page";

}  // namespace

// origin is built from host, so host must stay declared before it: members are initialised in
// declaration order.
ServerAddress::ServerAddress(std::uint16_t listen_port)
    : port(listen_port), host("127.0.0.1:" + std::to_string(listen_port)), origin("http://" + host) {}

std::string ServerAddress::url(std::string_view token) const { return origin + "/#token=" + std::string(token); }

Admission admit(const http::request_header<>& header, const ServerAddress& address, std::string_view token) {
  // An empty optional equals no string, so a missing or repeated Host is refused too.
  if (single(header, http::field::host) != std::string_view(address.host))
    return HttpRefusal{http::status::forbidden, "request refused: unexpected Host"};
  // The count separates an absent Origin, which passes, from a repeated one, for which single()
  // gives nothing and the request is refused.
  if (header.count(http::field::origin) != 0 && single(header, http::field::origin) != std::string_view(address.origin))
    return HttpRefusal{http::status::forbidden, "request refused: foreign Origin"};

  std::string_view target(header.target().data(), header.target().size());
  // The query plays no part in the choice: "/invoke?x=1" is handled as "/invoke". Without a "?"
  // find() gives npos and the whole target is the path.
  std::string_view path = target.substr(0, target.find('?'));
  const bool invoke = path == "/invoke";
  const bool claim = path == "/page/claim";
  if (invoke || claim || path == "/page/release") {
    if (header.method() != http::verb::post)
      return HttpRefusal{http::status::method_not_allowed, "use POST for " + std::string(path), "POST"};
    if (!has_token(header, token))
      return HttpRefusal{http::status::unauthorized, "request refused: missing or wrong access token"};
    const bool named = header.count(kPageField) != 0;
    auto page = single(header, kPageField);
    // A page id that is present must be single and well formed even for a command, which could
    // have left it out. Only the seat requests insist on having one.
    if (named && !(page && valid_page_id(*page))) return HttpRefusal{http::status::bad_request, std::string(kBadPage)};
    if (invoke) return InvokeRequest{std::string(page.value_or(""))};
    if (!named) return HttpRefusal{http::status::bad_request, std::string(kBadPage)};
    return SeatRequest{claim ? SeatAction::claim : SeatAction::release, std::string(*page)};
  }
  if (path == "/favicon.ico") {
    if (header.method() != http::verb::get) {
      return HttpRefusal{http::status::method_not_allowed, "use GET for the page", "GET"};
    }
    return NoContent{};
  }
  // A target that does not start with "/", such as "*" or a full URL, is not looked up and gets
  // 404.
  const EmbeddedFile* file = path.starts_with('/') ? find_asset(path) : nullptr;
  if (!file) return HttpRefusal{http::status::not_found, "not found"};
  if (header.method() != http::verb::get) {
    return HttpRefusal{http::status::method_not_allowed, "use GET for the page", "GET"};
  }
  return PageRequest{file};
}

}  // namespace zorv::web
