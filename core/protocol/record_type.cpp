/*
 * Turns raw type codes into enum values and enum values into text. A byte must pass the bit mask
 * check before it is cast, and both name functions read the same table, so the two spellings of a
 * type stay side by side. Nothing here holds state, and the names are views of string literals,
 * valid for the whole run.
 */
#include "core/protocol/record_type.hpp"

namespace zorv {

namespace {
struct Names {
  std::string_view wire;
  std::string_view display;
};

// Without a default label a compiler can warn when a new enumerator has no case; a value outside
// the list ends at the UNKNOWN pair.
Names names_of(RecordType t) {
  switch (t) {
    case RecordType::hello: return {"HELLO", "Hello"};
    case RecordType::hello_ack: return {"HELLO_ACK", "HelloAck"};
    case RecordType::auth: return {"AUTH", "Auth"};
    case RecordType::auth_ok: return {"AUTH_OK", "AuthOk"};
    case RecordType::auth_error: return {"AUTH_ERROR", "AuthError"};
    case RecordType::key_request: return {"KEY_REQUEST", "KeyRequest"};
    case RecordType::key: return {"KEY", "Key"};
    case RecordType::ping: return {"PING", "Ping"};
    case RecordType::pong: return {"PONG", "Pong"};
    case RecordType::error: return {"ERROR", "Error"};
    case RecordType::close: return {"CLOSE", "Close"};
    case RecordType::subscribe: return {"SUBSCRIBE", "Subscribe"};
    case RecordType::sub_ack: return {"SUB_ACK", "SubAck"};
    case RecordType::unsubscribe: return {"UNSUBSCRIBE", "Unsubscribe"};
    case RecordType::unsub_ack: return {"UNSUB_ACK", "UnsubAck"};
    case RecordType::publish: return {"PUBLISH", "Publish"};
    case RecordType::pub_ack: return {"PUB_ACK", "PubAck"};
    case RecordType::message: return {"MESSAGE", "Message"};
    case RecordType::msg_ack: return {"MSG_ACK", "MsgAck"};
    case RecordType::gap: return {"GAP", "Gap"};
    case RecordType::udp_bind: return {"UDP_BIND", "UdpBind"};
    case RecordType::udp_bind_ack: return {"UDP_BIND_ACK", "UdpBindAck"};
  }
  return {"UNKNOWN", "Unknown"};
}
}  // namespace

std::optional<RecordType> record_type_from_code(std::uint8_t code) {
  // Code 12 falls in the gap after close (11), so its mask bit is clear and the result is nullopt;
  // 20 passes.
  if (!is_valid_record_type(code)) return std::nullopt;
  return static_cast<RecordType>(code);
}

std::string_view record_type_name(RecordType type) { return names_of(type).wire; }
std::string_view record_type_display_name(RecordType type) { return names_of(type).display; }

}  // namespace zorv
