// Reads stream records from arbitrary bytes until the first error, with and without
// receiving protection (the first input byte chooses mode and chunk size), twice: through
// read_record() alone and as the session reader does, decoding a record already buffered whole
// without suspending. Both ways must give the same records and the same error.
#include <cstdlib>

#include "core/protocol/record_reader.hpp"
#include "tests/support/memory_stream.hpp"

namespace {

using namespace zorv;

std::vector<Result<Record>> read_all(std::span<const std::uint8_t> bytes, std::uint8_t mode, bool buffered_first) {
  asio::io_context io;
  test::MemoryStream stream(io.get_executor(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 1 + (mode >> 1) * 37);
  std::optional<SessionCrypto> rx;
  if (mode & 1) {
    std::array<std::uint8_t, 32> key{};
    rx.emplace(*SessionCrypto::create(key, {1, 2, 3, 4}, {5, 6, 7, 8}, false));
  }
  std::vector<Result<Record>> out;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        BufferedReader<test::MemoryStream> reader(stream, 64);
        for (int i = 0; i < 64; ++i) {
          SessionCrypto* protection = rx ? &*rx : nullptr;
          std::optional<Result<Record>> whole;
          if (buffered_first) whole = read_buffered_record(reader, kStreamMagic, protection, kDefaultLimits);
          if (!whole) whole.emplace(co_await read_record(reader, kStreamMagic, protection, kDefaultLimits));
          out.push_back(std::move(*whole));
          if (!out.back()) break;
        }
      },
      asio::detached);
  io.run();
  return out;
}

bool same(const Result<Record>& a, const Result<Record>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error().text() == b.error().text();
  return a->record_type == b->record_type && a->header == b->header && a->payload == b->payload &&
         a->header_bytes == b->header_bytes && a->wire_bytes == b->wire_bytes && a->encrypted == b->encrypted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  auto awaited = read_all(bytes, mode, false);
  auto buffered = read_all(bytes, mode, true);
  if (awaited.size() != buffered.size()) std::abort();
  for (std::size_t i = 0; i < awaited.size(); ++i) {
    if (!same(awaited[i], buffered[i])) std::abort();
  }
  return 0;
}
