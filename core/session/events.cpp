/*
 * Turns session happenings into log entries and log entries into JSON. Entries enter a
 * newest-first log by one of two paths: a general one that moves in a finished event, and one for
 * messages that overwrites a slot in place. Both attach a shared identity, which is flattened into
 * three keys when an entry is rendered.
 */
#include "core/session/events.hpp"

#include "core/base/clock.hpp"
#include "core/base/json_optional.hpp"
#include "core/base/text.hpp"
#include "core/crypto/base64url.hpp"
#include "core/session/connection.hpp"

namespace zorv {

ordered_json to_json(const ProtocolEvent& e) {
  ordered_json j = ordered_json::object();
  j["at"] = std::to_string(e.at);
  j["kind"] = e.kind.view();
  j["detail"] = e.detail.view();
  j["topic"] = json_or_null(e.topic);
  j["sequence"] = json_or_null(e.sequence);
  // A zero-length payload is still present, so it becomes an empty string; null means the event
  // had none.
  if (e.payload) {
    j["payloadBase64"] = base64url_encode(*e.payload);
  } else {
    j["payloadBase64"] = nullptr;
  }
  if (e.identity) {
    j["clientId"] = e.identity->client_id;
    j["username"] = e.identity->username;
    j["credentialFingerprint"] = e.identity->credential_fingerprint;
  } else {
    j["clientId"] = nullptr;
    j["username"] = nullptr;
    j["credentialFingerprint"] = nullptr;
  }
  return j;
}

std::shared_ptr<const EventIdentity> event_identity(const Connection& connection) {
  if (connection.identity) return connection.identity;
  // While the connection stores no identity, each call builds a new object, so results match in
  // content but not as pointers.
  return std::make_shared<const EventIdentity>(
      EventIdentity{connection.settings.client_id, connection.settings.username, connection.credential_fingerprint});
}

void push_event(EventLog& log, std::shared_ptr<const EventIdentity> identity, ProtocolEvent event) {
  // Zero means "not set".
  if (event.at == 0) event.at = unix_millis();
  event.identity = std::move(identity);
  log.push_front(std::move(event));
}

void push_message_event(EventLog& log, const std::shared_ptr<const EventIdentity>& identity, std::uint64_t at,
                        std::optional<std::string_view> topic, std::optional<std::uint64_t> sequence,
                        std::span<const std::uint8_t> payload) {
  // The slot may still hold an older event, so every field must be assigned here, or stale data
  // would show.
  ProtocolEvent& e = log.push_front_slot();
  e.at = at;
  e.kind = "message";
  e.detail = "Message received";
  assign_text(e.topic, topic);
  e.sequence = sequence;
  // The test is on the old buffer's capacity, not the new size: 3000 bytes is refilled, 10000 is
  // replaced even for a 10-byte payload.
  if (e.payload && e.payload->capacity() <= kReusedPayloadCapacity) {
    e.payload->assign(payload.begin(), payload.end());
  } else {
    e.payload.emplace(payload.begin(), payload.end());
  }
  // The same session's events share one identity: nothing to count while it stays.
  if (e.identity != identity) e.identity = identity;
}

}  // namespace zorv
