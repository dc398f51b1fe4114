// Protected records past the tag, on the client's receiving side. Header texts and payloads
// come from the input and are sealed with a fixed key, so the replay rule, the decryption and
// everything that reads an opened record (wire monitor entry, event texts, key material) run on the
// fuzzed bytes. The first byte chooses stream or datagram, whether `seq` is spliced into each
// header, and the chunk size of the stream.
#include <optional>

#include "core/base/text.hpp"
#include "core/crypto/base64url.hpp"
#include "core/diagnostics/monitor.hpp"
#include "core/protocol/key_material.hpp"
#include "core/protocol/record_reader.hpp"
#include "fuzz/fuzz_input.hpp"
#include "tests/support/memory_stream.hpp"
#include "fuzz/sealed_record.hpp"

namespace {
using namespace zorv;

std::optional<std::string> text_member(const json& h, const char* key) {
  if (!h.is_object()) return std::nullopt;
  auto it = h.find(key);
  if (it == h.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> number_member(const json& h, const char* key) {
  if (!h.is_object()) return std::nullopt;
  auto it = h.find(key);
  if (it == h.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// What the client does with an opened record: its monitor entry, the texts of its event, and
// for KEY its key material.
void consume(const Record& r, bool datagram) {
  auto entry = make_wire_entry("received", datagram ? "udp" : "tcp", r.record_type, r.encrypted, r.header,
                               r.header_bytes, r.payload.size(), r.wire_bytes, std::nullopt, std::nullopt);
  (void)to_json(entry).dump();
  (void)monitor_sequence(r.header);
  switch (r.record_type) {
    case RecordType::message:
      (void)text_member(r.header, "topic");
      (void)number_member(r.header, "topicSequence");
      (void)base64url_encode(r.payload);
      break;
    case RecordType::error:
    case RecordType::auth_error:
      (void)peer_text(text_member(r.header, "code").value_or("broker error"));
      break;
    case RecordType::key:
      (void)SessionMaterial::from_key_header(r.header, fuzz::kFixedKey);
      (void)SessionMaterial::tls_key_from_header(r.header);
      break;
    default:
      break;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  const bool datagram = (mode & 1) != 0;
  const bool with_seq = (mode & 2) != 0;
  const std::size_t chunk = 1 + (mode >> 2) * 41;

  // The Broker seals with its prefix; the client opens with the same key and prefix.
  auto sender = SessionCrypto::create(fuzz::kFixedKey, fuzz::kBrokerPrefix, fuzz::kClientPrefix, datagram);
  auto receiver = SessionCrypto::create(fuzz::kFixedKey, fuzz::kClientPrefix, fuzz::kBrokerPrefix, datagram);
  if (!sender || !receiver) return 0;

  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < 16 && !in.empty(); ++i) {
    const std::uint8_t type = in.byte();
    auto header = in.slice();
    auto payload = in.slice();
    const std::string members = with_seq ? "\"seq\":" + std::to_string(sender->next_send_sequence()) : "";
    records.push_back(fuzz::build_record(datagram ? kDatagramMagic : kStreamMagic, type,
                                         fuzz::splice_members(header, members), payload, &*sender));
  }

  if (datagram) {
    for (const auto& d : records) {
      auto r = decode_datagram(d, kDatagramMagic, &*receiver, kDefaultLimits);
      if (r) consume(*r, true);
    }
    return 0;
  }

  std::vector<std::uint8_t> wire;
  for (const auto& r : records) wire.insert(wire.end(), r.begin(), r.end());
  asio::io_context io;
  test::MemoryStream stream(io.get_executor(), std::move(wire), chunk);
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        BufferedReader<test::MemoryStream> reader(stream, 64);
        for (std::size_t i = 0; i < records.size(); ++i) {
          auto r = co_await read_record(reader, kStreamMagic, &*receiver, kDefaultLimits);
          if (!r) break;
          consume(*r, false);
        }
      },
      asio::detached);
  io.run();
  return 0;
}
