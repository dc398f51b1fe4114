#include "core/protocol/stream.hpp"

#include <boost/asio/write.hpp>

namespace zorv {

awaitable<Status> Stream::write_all(std::span<const std::uint8_t> bytes) {
  auto done = write_now(bytes);
  if (!done) co_return fail(std::move(done.error()));
  co_return co_await write_rest(bytes, *done);
}

Result<std::size_t> Stream::write_now(std::span<const std::uint8_t> bytes) {
  auto* tcp = std::get_if<Tcp>(&impl_);
  if (tcp == nullptr) return 0;
  // A plain socket with room in its send buffer takes a record at once. Writing it without
  // blocking saves a trip through the scheduler (and often a wake-up of another thread) per
  // record; only what the socket does not take now waits for it asynchronously.
  std::size_t done = 0;
  error_code ec;
  if (!tcp->non_blocking()) tcp->non_blocking(true, ec);
  while (!ec && done < bytes.size()) {
    const std::size_t n = tcp->write_some(asio::buffer(bytes.data() + done, bytes.size() - done), ec);
    if (n == 0) break;
    done += n;
  }
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return fail(io_error(ec));
  return done;
}

awaitable<Status> Stream::write_rest(std::span<const std::uint8_t> bytes, std::size_t done) {
  while (done < bytes.size()) {
    auto [ec, n] = co_await async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done), use_nothrow);
    if (ec) co_return fail(io_error(ec));
    if (n == 0) co_return fail("failed to write whole buffer", ErrorKind::connection_lost);
    done += n;
  }
  co_return Status{};
}

namespace {
template <class Endpoint>
std::string text_of(const Endpoint& e) {
  auto addr = e.address();
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(e.port());
  return addr.to_string() + ":" + std::to_string(e.port());
}
}  // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& e) { return text_of(e); }
std::string endpoint_text(const asio::ip::udp::endpoint& e) { return text_of(e); }

}  // namespace zorv
