/*
 * Moves single encrypted frames over a TCP connection. Writing encodes the whole frame before
 * sending it; reading takes the 4-byte prefix, checks the length, then reads and decodes exactly
 * that many bytes. Reads must share one reader per connection, because it may already hold the
 * start of the next frame.
 */
#include "core/management/frame_io.hpp"

#include <boost/asio/write.hpp>
#include <array>
#include <vector>

#include "core/management/frame.hpp"

namespace zorv {

awaitable<Status> management_write_frame(asio::ip::tcp::socket& socket, ManagementCrypto& crypto, const json& value) {
  auto frame = management_encode_frame(crypto, value);
  if (!frame) co_return fail(std::move(frame).error());
  // async_write continues until the whole frame is sent or an error occurs. The buffer only refers
  // to the frame, which must stay alive in this coroutine until then.
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*frame), use_nothrow);
  if (ec) co_return fail(io_error(ec));
  co_return Status{};
}

awaitable<Result<json>> management_read_frame(BufferedReader<asio::ip::tcp::socket>& reader, ManagementCrypto& crypto) {
  std::array<std::uint8_t, 4> prefix{};
  auto got = co_await reader.read_exact(prefix);
  if (!got) co_return fail(std::move(got).error());
  auto length = management_frame_length(prefix);
  if (!length) co_return fail(std::move(length).error());

  // A length of 0 passes the limit check and gives an empty body, which decoding then rejects as
  // too short.
  std::vector<std::uint8_t> body(*length);
  got = co_await reader.read_exact(body);
  if (!got) co_return fail(std::move(got).error());
  co_return management_decode_frame_body(crypto, body);
}

}  // namespace zorv
