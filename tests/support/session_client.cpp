/*
 * Runs commands on a live runtime and turns their asynchronous answers into plain values a test
 * thread can check. A command enters through start, which spawns dispatch as a coroutine and
 * returns a future; call blocks on that future, and the error, drain and status helpers go through
 * call. The free functions at the end build connect arguments and search the drained entries by
 * their detail text.
 */
#include "session_client.hpp"

#include <stdexcept>
#include <thread>

namespace zorv::test {

SessionClient::SessionClient(unsigned threads) : runtime_(threads), app_(make_app_state(runtime_.executor())) {}

// Stops the runtime while app_ still exists: members are destroyed only after this body, app_
// before runtime_.
SessionClient::~SessionClient() { runtime_.stop(); }

// The completion handler shares ownership of the promise, so the promise outlives this function
// and an exception from the command resurfaces in the caller's get().
std::future<CommandResult> SessionClient::start(std::string name, json args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  asio::co_spawn(runtime_.executor(), dispatch(app_, std::move(name), std::move(args)),
                 [promise](std::exception_ptr e, CommandResult result) {
                   if (e)
                     promise->set_exception(e);
                   else
                     promise->set_value(std::move(result));
                 });
  return future;
}

CommandResult SessionClient::call(std::string name, json args) {
  // Passes a copy of the name because the timeout message below still needs it. A timeout only
  // abandons the wait; the command is not cancelled.
  auto future = start(name, std::move(args));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    throw std::runtime_error("command " + name + " did not finish");
  return future.get();
}

std::string SessionClient::error_of(std::string name, json args) {
  auto result = call(std::move(name), std::move(args));
  return result ? "" : result.error().text();
}

namespace {
// Drained entries arrive newest first, so reverse iterators turn [c, b, a] into [a, b, c].
std::vector<ordered_json> oldest_first(const CommandResult& drained) {
  if (!drained) throw std::runtime_error("drain failed: " + drained.error().text());
  std::vector<ordered_json> out(drained->rbegin(), drained->rend());
  return out;
}
}  // namespace

std::vector<ordered_json> SessionClient::events() { return oldest_first(call("drain_events")); }
std::vector<ordered_json> SessionClient::monitor() { return oldest_first(call("drain_monitor")); }

ordered_json SessionClient::status() {
  auto s = call("session_status");
  if (!s) throw std::runtime_error("session_status failed");
  return *s;
}

// The condition is tested before the deadline, so it runs at least once even with a zero limit.
bool SessionClient::eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

json settings_for(std::uint16_t port) {
  return json{{"host", "127.0.0.1"}, {"port", port},          {"tls", false},
              {"clientId", "client-1"}, {"username", "user-1"}, {"password", "secret-1"}};
}

json connect_args(const json& settings) { return json{{"settings", settings}}; }

std::string text(const ordered_json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

std::vector<ordered_json> with_detail(const std::vector<ordered_json>& entries, const std::string& detail, bool prefix) {
  std::vector<ordered_json> out;
  for (const auto& e : entries) {
    const std::string d = text(e, "detail");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; an empty prefix matches every entry.
    if (prefix ? d.rfind(detail, 0) == 0 : d == detail) out.push_back(e);
  }
  return out;
}

int index_of(const std::vector<ordered_json>& entries, const std::string& detail, std::size_t from) {
  for (std::size_t i = from; i < entries.size(); ++i) {
    if (text(entries[i], "detail") == detail) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zorv::test
