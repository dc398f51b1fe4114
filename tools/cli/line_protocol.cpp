#include "tools/cli/line_protocol.hpp"

namespace zorv {

namespace {
const char kOverlongMarker[] = "\x01overlong";

ordered_json error_line(ordered_json id, std::string text) {
  ordered_json out = ordered_json::object();
  out["id"] = std::move(id);
  out["error"] = std::move(text);
  return out;
}
}  // namespace

tl::expected<CliRequest, ordered_json> parse_request_line(const std::string& line) {
  if (line == kOverlongMarker)
    return tl::unexpected(error_line(nullptr, "line exceeds " + std::to_string(kMaxLineBytes) + " bytes"));
  json value;
  try {
    value = json::parse(line);
  } catch (const json::exception& e) {
    return tl::unexpected(error_line(nullptr, std::string("invalid JSON line: ") + e.what()));
  }
  if (!value.is_object()) return tl::unexpected(error_line(nullptr, "a line must be a JSON object"));
  ordered_json id = nullptr;
  if (auto it = value.find("id"); it != value.end()) id = ordered_json::parse(it->dump());
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string())
    return tl::unexpected(error_line(std::move(id), "a line needs a string `cmd`"));
  CliRequest req;
  req.id = std::move(id);
  req.cmd = cmd->get<std::string>();
  if (auto args = value.find("args"); args != value.end()) {
    req.args = std::move(*args);
  } else {
    req.args = json::object();
  }
  return req;
}

ordered_json response_line(const ordered_json& id, const CommandResult& result) {
  ordered_json out = ordered_json::object();
  out["id"] = id;
  if (result) {
    out["ok"] = *result;
  } else {
    out["error"] = result.error().text();
  }
  return out;
}

bool LineReader::next(std::string& line) {
  line.clear();
  bool too_long = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(in_)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    if (line.size() >= kMaxLineBytes) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (too_long) {
    overlong_ = true;
    line = kOverlongMarker;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace zorv
