// Reads stream records from arbitrary bytes until the first error, with and without
// receiving protection (the first input byte chooses mode and chunk size).
#include "core/protocol/record_reader.hpp"
#include "tests/support/memory_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  asio::io_context io;
  test::MemoryStream stream(io.get_executor(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 1 + (mode >> 1) * 37);
  std::optional<SessionCrypto> rx;
  if (mode & 1) {
    std::array<std::uint8_t, 32> key{};
    rx.emplace(*SessionCrypto::create(key, {1, 2, 3, 4}, {5, 6, 7, 8}, false));
  }
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        BufferedReader<test::MemoryStream> reader(stream, 64);
        for (int i = 0; i < 64; ++i) {
          auto r = co_await read_record(reader, kStreamMagic, rx ? &*rx : nullptr, kDefaultLimits);
          if (!r) break;
        }
      },
      asio::detached);
  io.run();
  return 0;
}
