#pragma once
// The client side of an integration test: one AppState on a real multi-threaded runtime,
// driven through the command table exactly as a front end drives it.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/base/runtime.hpp"
#include "core/commands/dispatch.hpp"

namespace zorv::test {

class SessionClient {
 public:
  explicit SessionClient(unsigned threads = 2);
  ~SessionClient();

  AppHandle app() const { return app_; }
  asio::any_io_executor executor() { return runtime_.executor(); }

  // Starts a command as its own task on the runtime.
  std::future<CommandResult> start(std::string name, json args = json::object());
  // Runs a command and waits for its answer (a test failure rather than a hang after 60 s).
  CommandResult call(std::string name, json args = json::object());
  // The error string of a command that must fail ("" when it succeeded).
  std::string error_of(std::string name, json args = json::object());

  // Drained since the last drain, oldest first.
  std::vector<ordered_json> events();
  std::vector<ordered_json> monitor();
  ordered_json status();

  // Polls `condition` until it holds, at most `limit`. For outcomes no peer can observe
  // (the reader's end of a session); false on expiry.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(15));

 private:
  Runtime runtime_;
  AppHandle app_;
};

// Settings for a Broker on 127.0.0.1 at `port`: plain TCP, no pin, test credentials.
json settings_for(std::uint16_t port);
// {"settings": settings} for the connect command.
json connect_args(const json& settings);

// The text of an entry's string member, or "" for null.
std::string text(const ordered_json& entry, const char* key);
// Monitor entries whose detail is `detail` (or starts with it when `prefix`).
std::vector<ordered_json> with_detail(const std::vector<ordered_json>& entries, const std::string& detail,
                                      bool prefix = false);
// Position of the first entry with this detail at or after `from`; -1 when there is none.
int index_of(const std::vector<ordered_json>& entries, const std::string& detail, std::size_t from = 0);

}  // namespace zorv::test
