#pragma once
// The JSON-lines protocol of zorv-cli, kept apart from I/O so that it can be tested and fuzzed.
#include <cstdio>
#include <string>

#include "core/base/json_args.hpp"
#include "core/session/commands.hpp"

namespace zorv {

inline constexpr std::size_t kMaxLineBytes = 8 * 1024 * 1024;

struct CliRequest {
  ordered_json id;
  std::string cmd;
  json args;
};

// Parses one input line. On failure the error is the complete response line to write.
tl::expected<CliRequest, ordered_json> parse_request_line(const std::string& line);
// {"id": id, "ok": result} or {"id": id, "error": text}.
ordered_json response_line(const ordered_json& id, const CommandResult& result);

// Reads lines of at most kMaxLineBytes; a longer line is skipped to its end and given to
// the caller as an empty marker line that parse_request_line rejects.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}
  bool next(std::string& line);
  bool overlong() const { return overlong_; }

 private:
  std::FILE* in_;
  bool overlong_ = false;
};

}  // namespace zorv
