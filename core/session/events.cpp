#include "core/session/events.hpp"

#include "core/base/clock.hpp"
#include "core/base/json_optional.hpp"
#include "core/session/connection.hpp"

namespace zorv {

ordered_json to_json(const ProtocolEvent& e) {
  ordered_json j = ordered_json::object();
  j["at"] = e.at;
  j["kind"] = e.kind;
  j["detail"] = e.detail;
  j["topic"] = json_or_null(e.topic);
  j["sequence"] = json_or_null(e.sequence);
  j["payloadBase64"] = json_or_null(e.payload_base64);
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

EventIdentity event_identity(const Connection& connection) {
  return {connection.settings.client_id, connection.settings.username, connection.credential_fingerprint};
}

void push_event(std::deque<ProtocolEvent>& log, std::optional<EventIdentity> identity, ProtocolEvent event) {
  event.at = unix_millis_text();
  event.identity = std::move(identity);
  log.push_front(std::move(event));
  while (log.size() > kEventLimit) log.pop_back();
}

}  // namespace zorv
