// Cost of record protection: one protected stream record encoded and decoded (header JSON
// with `seq`, AES-256-GCM seal, header parse, replay check, open) against a bare
// AES-256-GCM seal and open of the same payload. Run both in one process so the ratio is
// measured on the same machine state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/crypto/primitives.hpp"
#include "core/protocol/record.hpp"
#include "core/protocol/session_crypto.hpp"

namespace {

using zorv::Bytes;
using zorv::json;

constexpr std::array<std::uint8_t, 32> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr zorv::NoncePrefix kClient{1, 2, 3, 4};
constexpr zorv::NoncePrefix kServer{0xa1, 0xa2, 0xa3, 0xa4};

template <class T>
T must(zorv::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "bench setup failed: %s\n", r.error().text().c_str());
    std::abort();
  }
  return std::move(*r);
}

void must(const zorv::Status& s) {
  if (!s) {
    std::fprintf(stderr, "bench step failed: %s\n", s.error().text().c_str());
    std::abort();
  }
}

// A PUBLISH as the session sends it, then read back as the session reader does (the stream
// reader's steps without the socket). Second argument: 1 = the full PUBLISH header,
// 0 = a header holding only `seq`, which isolates the cost of protection from JSON work.
void BM_ProtectedStreamRecord(benchmark::State& state) {
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5a);
  const bool full_header = state.range(1) != 0;
  auto sender = must(zorv::SessionCrypto::create(kKey, kClient, kServer, false));
  auto receiver = must(zorv::SessionCrypto::create(kKey, kServer, kClient, false));
  // The header as the publish command hands it to the codec (Connection::request has added
  // the requestId); encoding writes the record's `seq` into its text.
  json header = json::object();
  if (full_header) {
    header["metadata"]["contentType"] = "text/plain; charset=utf-8";
    header["publisherSequence"] = 1;
    header["publisherSessionId"] = "abcdefghijklmnop";
    header["topic"] = "demo/topic";
    header["requestId"] = "req000000001";
  }
  for (auto _ : state) {
    Bytes wire = must(zorv::encode_record(zorv::kStreamMagic, zorv::RecordType::publish, header, payload,
                                          &sender, zorv::kDefaultLimits));

    auto prefix = zorv::parse_prefix(std::span<const std::uint8_t, zorv::kPrefixSize>(wire.data(), zorv::kPrefixSize));
    must(zorv::check_stream_prefix(prefix, zorv::kStreamMagic, zorv::kDefaultLimits));
    const std::uint8_t* body = wire.data() + zorv::kPrefixSize;
    json parsed = must(zorv::parse_header(std::span(body, prefix.header_length)));
    const std::uint8_t* ciphertext = body + prefix.header_length;
    Bytes plaintext(ciphertext, ciphertext + prefix.payload_length);
    must(receiver.open(std::span(wire.data(), zorv::kPrefixSize + prefix.header_length), parsed, plaintext,
                          std::span<const std::uint8_t, zorv::kTagSize>(ciphertext + prefix.payload_length,
                                                                        zorv::kTagSize)));
    benchmark::DoNotOptimize(plaintext.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The cipher alone: seal and open in place, one fresh nonce per round.
void BM_BareAes256Gcm(benchmark::State& state) {
  Bytes buffer(static_cast<std::size_t>(state.range(0)), 0x5a);
  auto gcm = must(zorv::crypto::Aes256Gcm::create(kKey));
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag{};
  std::uint64_t counter = 0;
  for (auto _ : state) {
    ++counter;
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    must(gcm.seal(nonce, {}, buffer, tag));
    must(gcm.open(nonce, {}, buffer, tag));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_ProtectedStreamRecord)->ArgsProduct({{1024, 16 * 1024}, {1, 0}})->ArgNames({"payload", "full_header"});
BENCHMARK(BM_BareAes256Gcm)->Arg(1024)->Arg(16 * 1024)->ArgName("payload");

}  // namespace

BENCHMARK_MAIN();
