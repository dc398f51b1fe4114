#include "app/bridge/bridge_message.hpp"

namespace zorv {

namespace {

struct TooDeep {};

Result<json> parse_bounded(std::string_view text) {
  try {
    // The callback sees the depth of every value; throwing ends the parse at the first one
    // that is too deep, before anything deeper is built.
    return json::parse(text, [](int depth, json::parse_event_t, json&) {
      if (depth > kMaxBridgeMessageDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    return fail("bridge message is nested deeper than " + std::to_string(kMaxBridgeMessageDepth) + " levels");
  } catch (const json::exception& e) {
    return fail(Error("bridge message is not valid JSON", Error(e.what())));
  }
}

}  // namespace

Result<BridgeCall> decode_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes)
    return fail("bridge message exceeds " + std::to_string(kMaxBridgeMessageBytes) + " bytes");
  auto value = parse_bounded(text);
  if (!value) return fail(std::move(value.error()));
  if (!value->is_object()) return fail("bridge message must be a JSON object");
  auto cmd = value->find("cmd");
  if (cmd == value->end()) return fail("bridge message has no \"cmd\"");
  if (!cmd->is_string()) return fail("bridge message \"cmd\" must be a string");
  BridgeCall call;
  call.cmd = cmd->get<std::string>();
  call.args = json::object();
  if (auto args = value->find("args"); args != value->end()) {
    if (!args->is_object()) return fail("bridge message \"args\" must be an object");
    call.args = std::move(*args);
  }
  return call;
}

std::string encode_bridge_answer(const CommandResult& result) {
  ordered_json answer = ordered_json::object();
  if (result) {
    answer["ok"] = *result;
  } else {
    answer["error"] = result.error().text();
  }
  return dump_safe(answer);
}

std::string encode_bridge_error(std::string_view text) {
  ordered_json answer = ordered_json::object();
  answer["error"] = std::string(text);
  return dump_safe(answer);
}

BridgeReply bridge_reply(const CommandResult& result) {
  if (result) return {true, dump_safe(*result)};
  return {false, valid_utf8(result.error().text())};
}

std::string valid_utf8(std::string_view text) {
  // The JSON library's replacing serialiser already knows UTF-8; reuse it on a lone string
  // and strip the quotes and escapes it adds.
  std::string quoted = dump_safe(json(std::string(text)));
  return json::parse(quoted).get<std::string>();
}

}  // namespace zorv
