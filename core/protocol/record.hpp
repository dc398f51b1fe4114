#pragma once
// ZORV/1 record and datagram codec. Pure functions over bytes; read_record in record_reader.hpp
// feeds them from a stream.
//
// Layout (big-endian): magic(2) version(1) type(1) flags(1) header_len(2) payload_len(4)
// header(header_len) payload(payload_len) [tag(16) when flags == 1].
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/error.hpp"
#include "core/protocol/header_text.hpp"
#include "core/protocol/record_type.hpp"
#include "core/protocol/session_crypto.hpp"

namespace zorv {

using json = nlohmann::json;

inline constexpr std::uint16_t kStreamMagic = 0x5A53;    // "ZS"
inline constexpr std::uint16_t kDatagramMagic = 0x5A55;  // "ZU"
inline constexpr std::size_t kPrefixSize = 11;
inline constexpr std::size_t kTagSize = 16;

struct Limits {
  std::size_t header = 1024;
  std::size_t payload = 65536;
};
inline constexpr Limits kDefaultLimits{};

struct Record {
  RecordType record_type = RecordType::error;
  json header;  // null when `members` holds what it said (HeaderForm::message_members)
  std::optional<HeaderMembers> members;
  Bytes payload;  // plaintext for a protected record
  std::size_t header_bytes = 0;
  std::size_t wire_bytes = 0;
  bool encrypted = false;
};

// Encodes one record. With `protection`, the header's `seq` is written as the next send sequence
// (replacing any `seq` in `header`) and the payload is sealed. Errors: "ZORV payload exceeds limit", "ZORV header must be object",
// "ZORV header exceeds limit", and the protection errors.
Result<Bytes> encode_record(std::uint16_t magic, RecordType type, const json& header,
                            std::span<const std::uint8_t> payload, SessionCrypto* protection, Limits limits);

// What a MSG_ACK says: which delivered message was received.
struct MessageAck {
  std::string subscription_id;
  std::string topic;
  std::uint64_t topic_sequence = 0;
};
// The MSG_ACK header {subscriptionId, topic, topicSequence}.
json ack_header(const MessageAck& ack);

// Appends the MSG_ACK record of `ack` to `out`: the bytes encode_record() gives for
// ack_header(ack) with no payload, written without building the header value. Same errors as
// encode_record(); `out` keeps its original size on failure.
Status append_msg_ack(std::uint16_t magic, const MessageAck& ack, SessionCrypto* protection, Limits limits, Bytes& out);
// The same for the members of a MSG_ACK given as views.
Status append_msg_ack(std::uint16_t magic, std::string_view subscription_id, std::string_view topic,
                      std::uint64_t topic_sequence, SessionCrypto* protection, Limits limits, Bytes& out);

// The fixed prefix of a record.
struct RecordPrefix {
  std::uint16_t magic;
  std::uint8_t version;
  std::uint8_t type;
  std::uint8_t flags;
  std::uint16_t header_length;
  std::uint32_t payload_length;

  std::size_t body_size() const { return std::size_t{header_length} + payload_length + (flags == 1 ? kTagSize : 0); }
};
inline RecordPrefix parse_prefix(std::span<const std::uint8_t, kPrefixSize> b) {
  return RecordPrefix{
      get_be<std::uint16_t>(&b[0]), b[2], b[3], b[4], get_be<std::uint16_t>(&b[5]), get_be<std::uint32_t>(&b[7]),
  };
}

// Checks of a stream record's prefix, in order: "invalid ZORV magic", "unsupported ZORV version",
// "unknown ZORV record type N", "unknown ZORV flags", "ZORV record exceeds configured limit".
Result<RecordType> check_stream_prefix(const RecordPrefix& prefix, std::uint16_t magic, Limits limits);

// How a reader wants a record's header: always as its value, or, for a MESSAGE whose header
// has the simple shape and no requestId, only as the members the session reader and the wire
// monitor look at (the reader's steady path; building the value was most of its cost).
enum class HeaderForm { value, message_members };

// A record's header as read: its value, or its members alone (`value` then null).
struct ReadHeader {
  json value;
  std::optional<HeaderMembers> members;
};
// Reads the header text of a record of `type` in the form asked for. Errors: parse_header()'s.
Result<ReadHeader> read_header(std::span<const std::uint8_t> text, RecordType type, HeaderForm form);

// The rest of a stream record once all of it (prefix, header, payload, tag) is at `bytes`
// and its prefix was checked and its header read: copies the payload (into `payload_buffer`'s
// memory, a buffer the caller recycles) and, for a protected record, checks and removes the
// protection. Errors: "encrypted ZORV record before key" and the protection errors.
Result<Record> finish_stream_record(std::span<const std::uint8_t> bytes, const RecordPrefix& prefix, RecordType type,
                                    ReadHeader header, SessionCrypto* protection, Bytes payload_buffer = {});

// Decodes one datagram. Errors: "invalid ZORV datagram", "unknown ZORV record type N",
// "unknown ZORV datagram flags", "ZORV datagram exceeds configured limit",
// "incomplete ZORV datagram", the JSON reader's message, "encrypted ZORV datagram before key",
// and the protection errors.
Result<Record> decode_datagram(std::span<const std::uint8_t> datagram, std::uint16_t magic, SessionCrypto* protection,
                               Limits limits);

// Header-length field of an encoded record (0 when it is shorter than 7 bytes).
std::size_t encoded_header_bytes(std::span<const std::uint8_t> encoded);

}  // namespace zorv
