#pragma once
// zorv-cli as a child process: JSON lines in on its stdin, answers read from its stdout.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "support/paths.hpp"

namespace zorv::test {

class CliProcess {
 public:
  // Starts `path` (by default the zorv-cli of this build) with the current environment.
  explicit CliProcess(std::string path = build_path("zorv-cli"));

  void write_line(const std::string& line);
  // {"id": id, "cmd": cmd, "args": args} as one line.
  void send(const nlohmann::json& id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // The next answer line, parsed; nullopt when none came within `limit` or the tool ended.
  std::optional<nlohmann::ordered_json> read(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends a command and reads answers until the one with this id.
  nlohmann::ordered_json call(const nlohmann::json& id, const std::string& cmd,
                              const nlohmann::json& args = nlohmann::json::object());
  // Closes stdin, keeps what the tool still writes (read() returns it) and waits for its exit
  // status (-1 when it did not end in time).
  int finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  ChildProcess child_;
  std::deque<std::string> kept_;  // lines read by finish()
};

}  // namespace zorv::test
