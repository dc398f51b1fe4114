#pragma once
// Runs the client against a ScriptedListener on a test's own io_context.
#include <functional>

#include "core/management/request.hpp"
#include "listener.hpp"

namespace zorv::test {

// Settings that reach `listener` with the service key it trusts.
json settings_for(const ScriptedListener& listener);

template <class T>
struct Played {
  Result<T> result;
  ListenerLog log;
};

// Plays `script` against the client task made by `client(listener)`.
template <class T>
Played<T> play(ListenerScript script, const std::function<awaitable<Result<T>>(ScriptedListener&)>& client) {
  asio::io_context io;
  ScriptedListener listener(io, std::move(script));
  asio::co_spawn(io, listener.run(), asio::detached);
  auto task = [&]() -> awaitable<Result<T>> {
    auto out = co_await client(listener);
    listener.stop();
    co_return out;
  };
  auto result = run_until_done(io, task());
  return {std::move(result), listener.log()};
}

// management_request with the listener's settings, changed by `adjust`.
Played<json> play_request(ListenerScript script, json request,
                          const std::function<void(ManagementSettings&)>& adjust = {}, ManagementLimits limits = {},
                          std::optional<ManagementEphemeral> fixed = std::nullopt);

// The listener's answer to a command that succeeded with `result` (JSON text).
std::string ok_result(const std::string& result);

}  // namespace zorv::test
