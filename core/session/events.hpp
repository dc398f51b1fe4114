#pragma once
// The protocol-event log: one readable entry per thing that happened to the user's session.
// Entries are kept compact (fixed texts as views, the session's identity shared, a payload as
// raw bytes) and become JSON only when drained: a busy session drops most of them unread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/json_args.hpp"
#include "core/base/newest_first.hpp"

namespace zorv {

class Connection;

inline constexpr std::size_t kEventLimit = 250;

// Who an event is about: the session's client, user and credential fingerprint.
struct EventIdentity {
  std::string client_id;
  std::string username;
  std::string credential_fingerprint;
};
// The session's identity, shared by all its events.
std::shared_ptr<const EventIdentity> event_identity(const Connection& connection);

// An event's kind or detail: a string literal is kept as a view of it (most events carry
// fixed texts), any other text is owned.
class EventText {
 public:
  EventText() = default;
  template <std::size_t N>
  EventText(const char (&literal)[N]) : fixed_(literal, N - 1) {}  // NOLINT(google-explicit-constructor)
  EventText(std::string text) : owned_(std::move(text)), is_owned_(true) {}  // NOLINT(google-explicit-constructor)
  // A literal again, without a temporary.
  template <std::size_t N>
  EventText& operator=(const char (&literal)[N]) {
    fixed_ = std::string_view(literal, N - 1);
    owned_.clear();
    is_owned_ = false;
    return *this;
  }

  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : fixed_; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  friend bool operator==(const EventText& a, std::string_view b) { return a.view() == b; }

 private:
  std::string_view fixed_;
  std::string owned_;
  bool is_owned_ = false;
};

// Callers fill what happened by name ({.kind = "pong", .detail = "TCP pong received"});
// push_event stamps `at` and the identity. The empty member initialisers keep g++'s
// missing-initialiser warning quiet for the members a caller leaves out.
struct ProtocolEvent {
  std::uint64_t at{};  // milliseconds since the Unix epoch
  EventText kind{};
  EventText detail{};
  std::optional<std::string> topic{};
  std::optional<std::uint64_t> sequence{};
  std::optional<Bytes> payload{};                   // shown as payloadBase64
  std::shared_ptr<const EventIdentity> identity{};  // none for an event about no session
};

// The nine keys in their fixed order (at, kind, detail, topic, sequence, payloadBase64,
// clientId, username, credentialFingerprint); absent values are null.
ordered_json to_json(const ProtocolEvent& event);

// The application's event log, newest first, at most 250.
using EventLog = NewestFirst<ProtocolEvent>;

// Appends `event` at the front, stamped with `identity` and (unless the caller set `at` already)
// the current time, and drops the oldest beyond 250. The caller holds the application lock.
void push_event(EventLog& log, std::shared_ptr<const EventIdentity> identity, ProtocolEvent event);

// Payload memory of at most this size is kept for reuse when an event is replaced; a larger
// buffer leaves with its event, so that the log never holds large buffers for small payloads.
inline constexpr std::size_t kReusedPayloadCapacity = 4096;

// The "message" event push_event() appends for {.at, .kind = "message", .detail = "Message
// received", .topic, .sequence, .payload}, written into the oldest entry's place and memory (the
// session reader's message events).
void push_message_event(EventLog& log, const std::shared_ptr<const EventIdentity>& identity, std::uint64_t at,
                        std::optional<std::string_view> topic, std::optional<std::uint64_t> sequence,
                        std::span<const std::uint8_t> payload);

}  // namespace zorv
