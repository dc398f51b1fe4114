// Throughput of the plain record codec with a typical PUBLISH-sized header (152 bytes):
// encoding one stream record, reading stream records that arrive back to back through the
// buffered reader, and decoding one datagram. items/s are records per second; bytes/s count
// whole records on the wire.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "core/protocol/record.hpp"
#include "core/protocol/record_reader.hpp"
#include "tests/support/memory_stream.hpp"

namespace {

using zorv::Bytes;
using zorv::json;

// The 152 bytes are the compact JSON: members of 26, 39, 26 and 56 bytes, three commas and two
// braces. Changing a value shifts that figure and the bytes/s results.
json typical_header() {
  return {{"publisherSequence", 123456},
          {"publisherSessionId", "abcdefghijklmnop"},
          {"requestId", "req000000001"},
          {"topic", "sensors/building-7/floor-3/room-12/temperature"}};
}

// Prepares input for the read and decode benchmarks outside their timed loops. The null argument
// leaves the record unprotected.
Bytes encode(std::uint16_t magic, std::size_t payload_size) {
  auto r = zorv::encode_record(magic, zorv::RecordType::publish, typical_header(), Bytes(payload_size, 0x5a), nullptr,
                               zorv::kDefaultLimits);
  if (!r) {
    std::fprintf(stderr, "bench setup failed: %s\n", r.error().text().c_str());
    std::abort();
  }
  return std::move(*r);
}

// Header and payload are built once, so the loop times encode_record alone. Every iteration
// encodes the same input, which is why the size of the last record can stand for all of them.
void BM_EncodeStreamRecord(benchmark::State& state) {
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5a);
  const json header = typical_header();
  std::size_t wire = 0;
  for (auto _ : state) {
    auto r = zorv::encode_record(zorv::kStreamMagic, zorv::RecordType::publish, header, payload, nullptr,
                                 zorv::kDefaultLimits);
    wire = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire));
}

// Holds the reader by reference across suspensions, so the caller must run the context until this
// finishes before the reader goes out of scope. `count` must not exceed the records in the stream.
zorv::awaitable<void> read_batch(zorv::BufferedReader<zorv::test::MemoryStream>& reader, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto r = co_await zorv::read_record(reader, zorv::kStreamMagic, nullptr, zorv::kDefaultLimits);
    if (!r) {
      std::fprintf(stderr, "bench read failed: %s\n", r.error().text().c_str());
      std::abort();
    }
    benchmark::DoNotOptimize(r->payload.data());
  }
}

// Records back to back in memory, served 64 KiB per read as a socket would.
void BM_ReadStreamRecords(benchmark::State& state) {
  const Bytes one = encode(zorv::kStreamMagic, static_cast<std::size_t>(state.range(0)));
  // Aims at 8 MiB per iteration: 64 KiB payloads give 127 records, while empty payloads would give
  // over 40000 and are capped at 20000.
  const std::size_t count = std::clamp<std::size_t>((8u << 20) / one.size(), 64, 20000);
  Bytes all;
  all.reserve(one.size() * count);
  for (std::size_t i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());

  zorv::asio::io_context context;
  zorv::test::MemoryStream stream(context.get_executor(), std::move(all), 64 * 1024);
  for (auto _ : state) {
    // Rewinding reuses the same bytes without copying them, and the new reader starts with nothing
    // buffered from the previous pass.
    stream.rewind();
    zorv::BufferedReader<zorv::test::MemoryStream> reader(stream);
    zorv::asio::co_spawn(context, read_batch(reader, count), zorv::asio::detached);
    // run() leaves the context stopped once it is out of work; without the restart the next run()
    // would return at once and the coroutine would not be executed.
    context.restart();
    context.run();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * one.size()));
}

void BM_DecodeDatagram(benchmark::State& state) {
  const Bytes datagram = encode(zorv::kDatagramMagic, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = zorv::decode_datagram(datagram, zorv::kDatagramMagic, nullptr, zorv::kDefaultLimits);
    benchmark::DoNotOptimize(r->payload.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}

// The argument is the payload size in bytes. Zero shows the cost of prefix and header alone, and
// the larger sizes show how the cost grows with the payload.
BENCHMARK(BM_EncodeStreamRecord)->Arg(0)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ReadStreamRecords)->Arg(0)->Arg(1024)->Arg(65536);
BENCHMARK(BM_DecodeDatagram)->Arg(0)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
