/*
 * Speaks a line protocol of JSON commands and answers with a child process. send() writes one
 * command, and read() returns answers in order, those kept by finish() before new ones. A line
 * that is not JSON makes read() throw.
 */
#include "cli_process.hpp"

#include <stdexcept>

namespace zorv::test {

CliProcess::CliProcess(std::string path) : child_(path) {}

void CliProcess::write_line(const std::string& line) {
  if (!child_.write_line(line)) throw std::runtime_error("write to zorv-cli failed");
}

void CliProcess::send(const nlohmann::json& id, const std::string& cmd, const nlohmann::json& args) {
  // dump() escapes line breaks inside strings, so a command stays on one line.
  write_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

std::optional<nlohmann::ordered_json> CliProcess::read(std::chrono::milliseconds limit) {
  if (!kept_.empty()) {
    auto line = nlohmann::ordered_json::parse(kept_.front());
    kept_.pop_front();
    return line;
  }
  auto line = child_.read_line(limit);
  if (!line) return std::nullopt;
  return nlohmann::ordered_json::parse(*line);
}

nlohmann::ordered_json CliProcess::call(const nlohmann::json& id, const std::string& cmd, const nlohmann::json& args) {
  send(id, cmd, args);
  for (;;) {
    auto line = read();
    if (!line) throw std::runtime_error("no answer from zorv-cli to " + cmd);
    // Ids compare as JSON values, so 1 and "1" differ. Lines with another id are dropped, and the
    // time limit of read() applies to each line, not to the whole call.
    if ((*line)["id"] == nlohmann::ordered_json(id)) return *line;
  }
}

int CliProcess::finish(std::chrono::milliseconds limit) {
  child_.close_stdin();
  // The output ends when the tool exits; answers still on the way are kept for read(), and
  // reading them keeps the tool from blocking on a full pipe.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!child_.output_ended()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    auto line = child_.read_line(left);
    if (line) kept_.push_back(std::move(*line));
    else if (!child_.output_ended()) return -1;
  }
  // Even with no time left, wait() still checks once for an exit.
  return child_.wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))
      .value_or(-1);
}

}  // namespace zorv::test
