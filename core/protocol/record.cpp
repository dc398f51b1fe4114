/*
 * Frames headers and payloads as record bytes and takes them apart again, with optional sealing.
 * Both encoders leave room for the prefix, write the header text behind it, and fill the prefix in
 * once the header's size is known; sealing comes last because the finished prefix and header are
 * its associated data. Stream decoding is split into steps the caller runs in order:
 * check_stream_prefix, read_header, finish_stream_record. decode_datagram does the equivalent work
 * in one call. A null SessionCrypto encodes an unprotected record, and on decoding it is an error
 * only if the record is marked as encrypted.
 */
#include "core/protocol/record.hpp"

#include <optional>
#include <string>

#include "core/base/bytes.hpp"
#include "core/protocol/header_text.hpp"

namespace zorv {

namespace {
// The fixed prefix of a record whose header and payload sizes already passed the limits.
void write_prefix(std::uint8_t* p, std::uint16_t magic, RecordType type, bool protect, std::size_t header_size,
                  std::size_t payload_size) {
  put_be<std::uint16_t>(p, magic);
  p[2] = 1;
  p[3] = static_cast<std::uint8_t>(type);
  p[4] = protect ? 1 : 0;
  // The narrowing casts lose nothing only because the callers have already held the header to
  // 0xFFFF bytes and the payload to 32 bits.
  put_be<std::uint16_t>(p + 5, static_cast<std::uint16_t>(header_size));
  put_be<std::uint32_t>(p + 7, static_cast<std::uint32_t>(payload_size));
}
}  // namespace

Result<Bytes> encode_record(std::uint16_t magic, RecordType type, const json& header,
                            std::span<const std::uint8_t> payload, SessionCrypto* protection, Limits limits) {
  // The second test holds even when the configured limit is larger than the 32-bit length field
  // can express.
  if (payload.size() > limits.payload || payload.size() > 0xFFFFFFFFu) return fail("ZORV payload exceeds limit");
  const bool protect = protection != nullptr;
  // Only a protected record needs an object, since `seq` has to be set as a member; unprotected,
  // another JSON value is written as it is.
  if (protect && !header.is_object()) return fail("ZORV header must be object");
  const std::optional<std::uint64_t> seq =
      protect ? std::optional<std::uint64_t>(protection->next_send_sequence()) : std::nullopt;

  // The header text goes straight behind the prefix; the common header shapes are written
  // without the general serialiser.
  Bytes out;
  // 256 is an allowance for the header text, not a limit: a longer header just makes the buffer
  // grow.
  out.reserve(kPrefixSize + 256 + payload.size() + (protect ? kTagSize : 0));
  out.resize(kPrefixSize);
  if (auto written = write_header(header, seq, out); !written) return fail(std::move(written.error()));
  const std::size_t header_size = out.size() - kPrefixSize;
  if (header_size > limits.header || header_size > 0xFFFF) return fail("ZORV header exceeds limit");

  out.insert(out.end(), payload.begin(), payload.end());
  if (protect) out.resize(out.size() + kTagSize);
  // Taken after the last resize, as an earlier pointer could dangle once the buffer has grown.
  // With a 60-byte header and 100 bytes of payload, the body starts at offset 71 and the tag at
  // 171, 187 bytes in all.
  std::uint8_t* p = out.data();
  write_prefix(p, magic, type, protect, header_size, payload.size());
  std::uint8_t* body = p + kPrefixSize + header_size;
  if (protect) {
    auto aad = std::span<const std::uint8_t>(out.data(), kPrefixSize + header_size);
    // The payload is sealed in place, and the tag goes into the 16 bytes reserved behind it.
    auto sealed = protection->seal(aad, std::span(body, payload.size()),
                                   std::span<std::uint8_t, kTagSize>(body + payload.size(), kTagSize));
    if (!sealed) return fail(std::move(sealed.error()));
  }
  return out;
}

json ack_header(const MessageAck& ack) {
  json h = json::object();
  h["subscriptionId"] = ack.subscription_id;
  h["topic"] = ack.topic;
  h["topicSequence"] = ack.topic_sequence;
  return h;
}

Status append_msg_ack(std::uint16_t magic, const MessageAck& ack, SessionCrypto* protection, Limits limits, Bytes& out) {
  return append_msg_ack(magic, ack.subscription_id, ack.topic, ack.topic_sequence, protection, limits, out);
}

// The two views must not point into `out`, because resizing it may move its memory.
Status append_msg_ack(std::uint16_t magic, std::string_view subscription_id, std::string_view topic,
                      std::uint64_t topic_sequence, SessionCrypto* protection, Limits limits, Bytes& out) {
  const bool protect = protection != nullptr;
  // Offsets count from here, not from zero, so `out` may already hold earlier records; failures
  // cut back to this size.
  const std::size_t start = out.size();
  out.resize(start + kPrefixSize);
  const std::optional<std::uint64_t> seq =
      protect ? std::optional<std::uint64_t>(protection->next_send_sequence()) : std::nullopt;
  if (!append_ack_header_text(subscription_id, topic, topic_sequence, seq, out)) {
    // Texts that need escaping: the general encoder writes them.
    out.resize(start);
    const MessageAck ack{std::string(subscription_id), std::string(topic), topic_sequence};
    // Encodes into a buffer of its own, so a failure here leaves `out` as it was cut back above.
    auto encoded = encode_record(magic, RecordType::msg_ack, ack_header(ack), {}, protection, limits);
    if (!encoded) return fail(std::move(encoded.error()));
    out.insert(out.end(), encoded->begin(), encoded->end());
    return {};
  }
  const std::size_t header_size = out.size() - start - kPrefixSize;
  if (header_size > limits.header || header_size > 0xFFFF) {
    out.resize(start);
    return fail("ZORV header exceeds limit");
  }
  if (protect) out.resize(out.size() + kTagSize);
  std::uint8_t* p = out.data() + start;
  write_prefix(p, magic, RecordType::msg_ack, protect, header_size, 0);
  if (protect) {
    std::uint8_t* body = p + kPrefixSize + header_size;
    // The payload is empty, so the tag covers just the prefix and header and directly follows the
    // header text.
    auto sealed = protection->seal(std::span<const std::uint8_t>(p, kPrefixSize + header_size), std::span(body, 0),
                                   std::span<std::uint8_t, kTagSize>(body, kTagSize));
    if (!sealed) {
      out.resize(start);
      return fail(std::move(sealed.error()));
    }
  }
  return {};
}

Result<ReadHeader> read_header(std::span<const std::uint8_t> text, RecordType type, HeaderForm form) {
  if (form == HeaderForm::message_members && type == RecordType::message) {
    // An answer (requestId) goes to its request, which reads the header's value.
    if (auto members = read_simple_members(text); members && !members->request_id.present)
      return ReadHeader{json(), std::move(members)};
  }
  auto value = parse_header(text);
  if (!value) return fail(std::move(value.error()));
  return ReadHeader{std::move(*value), std::nullopt};
}

// Does no bounds checks of its own: `bytes` must hold the entire record that `prefix` describes,
// including the tag when flags is 1. `payload_buffer` is taken over, so it is not handed back on
// failure.
Result<Record> finish_stream_record(std::span<const std::uint8_t> bytes, const RecordPrefix& prefix, RecordType type,
                                    ReadHeader header, SessionCrypto* protection, Bytes payload_buffer) {
  Record r;
  r.payload = std::move(payload_buffer);
  r.record_type = type;
  r.header_bytes = prefix.header_length;
  r.wire_bytes = bytes.size();
  r.encrypted = prefix.flags == 1;
  const std::uint8_t* payload = bytes.data() + kPrefixSize + prefix.header_length;
  // assign() reuses the buffer's capacity when it suffices. The copy is also what open() works on,
  // so `bytes` stays unchanged.
  r.payload.assign(payload, payload + prefix.payload_length);
  if (r.encrypted) {
    if (protection == nullptr) return fail("encrypted ZORV record before key");
    auto tag = std::span<const std::uint8_t, kTagSize>(payload + prefix.payload_length, kTagSize);
    // The associated data is the prefix and header exactly as received, not text rebuilt from the
    // parsed header.
    auto aad = bytes.first(kPrefixSize + prefix.header_length);
    // With members alone there is no header value to look `seq` up in, so its number is passed
    // directly; it is empty when `seq` is absent or not a non-negative 64-bit integer.
    auto opened = header.members ? protection->open(aad, header.members->seq.number, r.payload, tag)
                                 : protection->open(aad, header.value, r.payload, tag);
    if (!opened) return fail(std::move(opened.error()));
  }
  // Moved only now, because open() above still reads the header.
  r.header = std::move(header.value);
  r.members = std::move(header.members);
  return r;
}

Result<RecordType> check_stream_prefix(const RecordPrefix& prefix, std::uint16_t magic, Limits limits) {
  if (prefix.magic != magic) return fail("invalid ZORV magic");
  if (prefix.version != 1) return fail("unsupported ZORV version");
  auto type = record_type_from_code(prefix.type);
  if (!type) return fail("unknown ZORV record type " + std::to_string(prefix.type));
  if (prefix.flags >= 2) return fail("unknown ZORV flags");
  // Header and payload are measured separately, and the tag counts towards neither limit.
  if (prefix.header_length > limits.header || prefix.payload_length > limits.payload)
    return fail("ZORV record exceeds configured limit");
  return *type;
}

Result<Record> decode_datagram(std::span<const std::uint8_t> d, std::uint16_t magic, SessionCrypto* protection,
                               Limits limits) {
  // Must come first: taking the fixed-size prefix below requires at least 11 bytes.
  if (d.size() < kPrefixSize) return fail("invalid ZORV datagram");
  auto prefix = parse_prefix(d.first<kPrefixSize>());
  if (prefix.magic != magic || prefix.version != 1) return fail("invalid ZORV datagram");
  auto type = record_type_from_code(prefix.type);
  if (!type) return fail("unknown ZORV record type " + std::to_string(prefix.type));
  if (prefix.flags > 1) return fail("unknown ZORV datagram flags");
  if (prefix.header_length > limits.header || prefix.payload_length > limits.payload)
    return fail("ZORV datagram exceeds configured limit");
  // The size must match exactly, so surplus bytes are refused as well as missing ones. A 40-byte
  // header and 100-byte payload need 151 bytes, or 167 with flags 1. The slices below rely on
  // this, and it makes the last 16 bytes of a protected datagram precisely its tag.
  if (d.size() != kPrefixSize + prefix.body_size()) return fail("incomplete ZORV datagram");

  auto header_bytes = d.subspan(kPrefixSize, prefix.header_length);
  auto header = parse_header(header_bytes);
  if (!header) return fail(std::move(header.error()));

  Record r;
  r.record_type = *type;
  r.header_bytes = prefix.header_length;
  r.wire_bytes = d.size();
  r.encrypted = prefix.flags == 1;
  auto payload = d.subspan(kPrefixSize + prefix.header_length, prefix.payload_length);
  r.payload.assign(payload.begin(), payload.end());
  if (r.encrypted) {
    if (protection == nullptr) return fail("encrypted ZORV datagram before key");
    auto tag = d.last<kTagSize>();
    // open() takes the parsed header, so parsing has to come before it; r.payload is passed as the
    // copy to be opened.
    auto opened = protection->open(d.first(kPrefixSize + prefix.header_length), *header, r.payload, tag);
    if (!opened) return fail(std::move(opened.error()));
  }
  r.header = std::move(*header);
  return r;
}

std::size_t encoded_header_bytes(std::span<const std::uint8_t> encoded) {
  // The length field occupies bytes 5 and 6, so seven bytes are enough and the rest of the record
  // need not be there. A result of 0 can also mean a header length of zero.
  if (encoded.size() < 7) return 0;
  return get_be<std::uint16_t>(&encoded[5]);
}

}  // namespace zorv
