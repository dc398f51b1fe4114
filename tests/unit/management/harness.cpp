#include "harness.hpp"

namespace zorv::test {

json settings_for(const ScriptedListener& listener) {
  return {{"host", "127.0.0.1"},
          {"port", listener.port()},
          {"brokerPublicKey", listener.broker_public_key()},
          {"serviceId", "svc-1"},
          {"privateKeyPem", ScriptedListener::service_pem()}};
}

Played<json> play_request(ListenerScript script, json request, const std::function<void(ManagementSettings&)>& adjust,
                          ManagementLimits limits, std::optional<ManagementEphemeral> fixed) {
  return play<json>(std::move(script), [&](ScriptedListener& listener) -> awaitable<Result<json>> {
    json raw = settings_for(listener);
    ManagementSettings settings = management_settings_from_json(raw).value();
    if (adjust) adjust(settings);
    return management_request(std::move(settings), request, limits, fixed);
  });
}

std::string ok_result(const std::string& result) { return R"({"ok":true,"result":)" + result + "}"; }

}  // namespace zorv::test
