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
  j["clientId"] = json_or_null(e.client_id);
  j["username"] = json_or_null(e.username);
  j["credentialFingerprint"] = json_or_null(e.credential_fingerprint);
  return j;
}

void push_event(std::deque<ProtocolEvent>& log, std::string kind, std::string detail,
                std::optional<std::string> topic, std::optional<std::uint64_t> sequence,
                std::optional<std::string> payload_base64, const Connection* connection) {
  ProtocolEvent e;
  if (connection != nullptr) {
    e.client_id = connection->settings.client_id;
    e.username = connection->settings.username;
    e.credential_fingerprint = connection->credential_fingerprint;
  }
  e.at = unix_millis_text();
  e.kind = std::move(kind);
  e.detail = std::move(detail);
  e.topic = std::move(topic);
  e.sequence = sequence;
  e.payload_base64 = std::move(payload_base64);
  log.push_front(std::move(e));
  while (log.size() > kEventLimit) log.pop_back();
}

}  // namespace zorv
