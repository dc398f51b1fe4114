#pragma once
// The Broker's refusal of a request: a short code for the peer (ERROR `code`, management
// `error`) and a sentence for people (`message`). Neither ever carries a secret.
#include <string>
#include <tl/expected.hpp>

namespace zorv::devbroker {

struct BrokerRefusal {
  std::string code;
  std::string message;
};

template <class T>
using Outcome = tl::expected<T, BrokerRefusal>;

inline tl::unexpected<BrokerRefusal> refuse(std::string code, std::string message) {
  return tl::unexpected<BrokerRefusal>(BrokerRefusal{std::move(code), std::move(message)});
}

}  // namespace zorv::devbroker
