#pragma once
// The 22 ZORV/1 record types with their wire and display names.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv {

enum class RecordType : std::uint8_t {
  hello = 1,
  hello_ack = 2,
  auth = 3,
  auth_ok = 4,
  auth_error = 5,
  key_request = 6,
  key = 7,
  ping = 8,
  pong = 9,
  error = 10,
  close = 11,
  subscribe = 20,
  sub_ack = 21,
  unsubscribe = 22,
  unsub_ack = 23,
  publish = 24,
  pub_ack = 25,
  message = 26,
  msg_ack = 27,
  gap = 28,
  udp_bind = 40,
  udp_bind_ack = 41,
};

// A code is valid when it is at most 41 and its bit is set in this mask.
inline constexpr std::uint64_t kValidRecordTypeMask = 0x3001FF00FFEull;

constexpr bool is_valid_record_type(std::uint8_t code) {
  return code <= 41 && ((kValidRecordTypeMask >> code) & 1u) != 0;
}
std::optional<RecordType> record_type_from_code(std::uint8_t code);

// Upper-case wire name, e.g. "UDP_BIND_ACK".
std::string_view record_type_name(RecordType type);
// Mixed-case display name, e.g. "UdpBindAck".
std::string_view record_type_display_name(RecordType type);

}  // namespace zorv
