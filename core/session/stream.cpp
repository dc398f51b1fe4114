/*
 * Writes a whole buffer to a stream that may accept only part of it per call, and renders TCP and
 * UDP endpoints as address and port text.
 */
#include "core/session/stream.hpp"

#include <boost/asio/write.hpp>

namespace zorv {

awaitable<Status> Stream::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Resumes after the bytes already taken: if 4 of 10 are accepted, the next call offers the
    // remaining 6.
    auto [ec, n] = co_await async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done), use_nothrow);
    if (ec) co_return fail(io_error(ec));
    if (n == 0) co_return fail("failed to write whole buffer");
    done += n;
  }
  co_return Status{};
}

namespace {
template <class Endpoint>
std::string text_of(const Endpoint& e) {
  auto addr = e.address();
  // Brackets keep the port apart from the colons of an IPv6 address.
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(e.port());
  return addr.to_string() + ":" + std::to_string(e.port());
}
}  // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& e) { return text_of(e); }
std::string endpoint_text(const asio::ip::udp::endpoint& e) { return text_of(e); }

}  // namespace zorv
