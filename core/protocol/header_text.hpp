#pragma once
// Record header text: the one place where headers are written and read. Headers are small
// JSON objects of strings, integers and the odd nested object; building, writing and reading
// them through the general JSON library dominated the cost of a record, so the common shape
// has a fast writer and reader of its own that give the same result as the library. Anything
// else (floats, escapes, non-ASCII text, deep nesting, malformed input) goes to the library, so
// the library's results and error texts stay the only ones callers ever see.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zorv {

// Appends the header's text to `out`, with `seq` set to *seq when present (replacing any `seq`
// already there; `header` must then be an object). Errors: the JSON library's.
Status write_header(const nlohmann::json& header, std::optional<std::uint64_t> seq, std::vector<std::uint8_t>& out);

// Parses header bytes as JSON; the error is the JSON reader's message without its excerpt
// of the bytes ("; last read: ..." and what follows).
Result<nlohmann::json> parse_header(std::span<const std::uint8_t> bytes);

// The fast paths behind the two, exposed for the tests that compare them with the library.
// Appends the text json::dump() gives for `header`, with `seq` set to *seq when present
// (replacing any `seq` already there; `header` must then be an object). Returns false,
// leaving `out` at its original size, when the value is not of the simple shape.
bool append_header_text(const nlohmann::json& header, std::optional<std::uint64_t> seq, std::vector<std::uint8_t>& out);

// Appends the text json::dump() gives for a MSG_ACK header {subscriptionId, topic,
// topicSequence} (with `seq` when present), without building the value. Returns false, leaving
// `out` at its original size, when a text needs escaping (the library writes it then).
bool append_ack_header_text(std::string_view subscription_id, std::string_view topic, std::uint64_t topic_sequence,
                            std::optional<std::uint64_t> seq, std::vector<std::uint8_t>& out);

// Parses header text of the simple shape into the value json::parse() gives for it;
// nullopt when the text is anything else (including malformed text).
std::optional<nlohmann::json> parse_simple_header(std::span<const std::uint8_t> text);

struct HeaderMemberViews;

// One header member as the session reader and the wire monitor look at it.
struct HeaderMember {
  bool present = false;
  std::optional<std::string> text;      // when it is a string
  std::optional<std::uint64_t> number;  // when it is a non-negative integer that fits in 64 bits

  bool operator==(const HeaderMember&) const = default;
};

// The header members that the session reader and the wire monitor look at. A repeated key
// counts with its last value, as in the parsed header.
struct HeaderMembers {
  HeaderMember request_id;
  HeaderMember subscription_id;
  HeaderMember topic;
  HeaderMember topic_sequence;
  HeaderMember publisher_sequence;
  HeaderMember seq;

  HeaderMembers() = default;
  // Found in one pass over a parsed header (all absent when it is no object).
  explicit HeaderMembers(const nlohmann::json& header);
  // Copies of members read as views.
  explicit HeaderMembers(const HeaderMemberViews& views);
  // The monitor's `sequence`: the first present of topicSequence, publisherSequence, seq decides,
  // as a non-negative integer that fits in 64 bits, otherwise null.
  std::optional<std::uint64_t> sequence() const;

  bool operator==(const HeaderMembers&) const = default;
};

// One header member as read from header text, without a copy: its text views the text it was
// read from. Kept small and flat, as it is written member by member while the text is read.
struct HeaderMemberView {
  bool present = false;
  bool is_text = false;    // a string: text_data, text_size
  bool is_number = false;  // a non-negative integer that fits in 64 bits: value
  std::uint32_t text_size = 0;
  const char* text_data = nullptr;
  std::uint64_t value = 0;

  std::optional<std::string_view> text() const {
    return is_text ? std::optional<std::string_view>(std::string_view(text_data, text_size)) : std::nullopt;
  }
  std::optional<std::uint64_t> number() const { return is_number ? std::optional<std::uint64_t>(value) : std::nullopt; }
};

// The members HeaderMembers holds, as views into the header text (the session reader's steady
// path, which copies only what it keeps).
struct HeaderMemberViews {
  HeaderMemberView request_id;
  HeaderMemberView subscription_id;
  HeaderMemberView topic;
  HeaderMemberView topic_sequence;
  HeaderMemberView publisher_sequence;
  HeaderMemberView seq;

  // As HeaderMembers::sequence().
  std::optional<std::uint64_t> sequence() const;
};

// The members of header text of the simple shape, read without building its value: what
// HeaderMembers(parse_simple_header(text)) gives, and nullopt exactly when that has no value or
// the value is no object.
std::optional<HeaderMembers> read_simple_members(std::span<const std::uint8_t> text);
// The same as views into `text`, written to `out`; false (leaving `out` unspecified) where
// read_simple_members() answers nullopt.
bool read_simple_member_views(std::span<const std::uint8_t> text, HeaderMemberViews& out);

}  // namespace zorv
