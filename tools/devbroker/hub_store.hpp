#pragma once
// The hub's state (HubState) in the Broker's SQLite store: saved when the Broker stops, loaded
// when it starts, so that a Broker restarted with the same --db numbers its topics on and lets
// workers resume where they were instead of starting over at 1.
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "tools/devbroker/hub.hpp"

namespace zorv::devbroker {

// Replaces the saved state. Error: "save the message state" with SQLite's message.
Status save_hub_state(const std::string& db_path, const HubState& state);
// The saved state, or nothing when the store holds none. Error: "load the message state" with
// SQLite's message or what is malformed.
Result<std::optional<HubState>> load_hub_state(const std::string& db_path);

}  // namespace zorv::devbroker
