#pragma once
// Everything the listeners and sessions of one Broker share. Built once at start-up; the
// members are either constant afterwards or thread-safe themselves.
#include <boost/asio/ssl/context.hpp>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/devbroker/hub.hpp"
#include "tools/devbroker/key_exchange.hpp"
#include "tools/devbroker/options.hpp"
#include "tools/devbroker/session_registry.hpp"
#include "tools/devbroker/store_worker.hpp"
#include "tools/devbroker/udp_service.hpp"

namespace zorv::devbroker {

struct BrokerContext {
  BrokerContext(BrokerOptions opts, PrincipalStore store, StaticKey management)
      : options(std::move(opts)),
        hub(HubLimits{.retention_per_topic = options.retention}),
        store(std::move(store)),
        management_key(std::move(management)),
        sessions(options.max_connections) {}

  BrokerOptions options;
  Hub hub;
  StoreWorker store;
  std::shared_ptr<asio::ssl::context> tls;  // set when TLS is configured
  std::optional<StaticKey> aes_only_key;    // set when plain sessions must agree a key
  StaticKey management_key;
  std::map<std::string, std::array<std::uint8_t, 32>> services;  // service ID -> Ed25519 key
  SessionRegistry sessions;
  std::unique_ptr<UdpService> udp;
  std::atomic<std::size_t> management_connections{0};
  std::atomic<std::uint64_t> next_connection{1};
};

}  // namespace zorv::devbroker
