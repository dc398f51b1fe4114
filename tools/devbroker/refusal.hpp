#pragma once
// A refused request: a short code for the peer (ERROR `code`, management `error`) and a
// sentence for people (`message`). Neither ever carries a secret.
#include <string>
#include <tl/expected.hpp>

namespace zorv::devbroker {

struct Refusal {
  std::string code;
  std::string message;
};

template <class T>
using Outcome = tl::expected<T, Refusal>;

inline tl::unexpected<Refusal> refuse(std::string code, std::string message) {
  return tl::unexpected<Refusal>(Refusal{std::move(code), std::move(message)});
}

}  // namespace zorv::devbroker
