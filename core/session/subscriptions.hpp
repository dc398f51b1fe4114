#pragma once
// The subscriptions a session holds on the Broker, as the client made them: kept from SUB_ACK
// until UNSUBSCRIBE is acknowledged or the session ends.
#include <string>
#include <vector>

namespace zorv {

struct ActiveSubscription {
  std::string subscription_id;
  std::string filter;
  std::string from;
  std::string worker_id;
};

// In the order the Broker acknowledged them, oldest first.
using ActiveSubscriptions = std::vector<ActiveSubscription>;

}  // namespace zorv
