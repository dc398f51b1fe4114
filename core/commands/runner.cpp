/*
 * Carries one call from text to answer: decode_call checks it, the runner executes it, and the
 * answer_ functions write the result in the form a front end needs. Decoding errors and standard
 * exceptions from a command both end up as an error result, so callers have a single path to
 * handle.
 */
#include "core/commands/runner.hpp"

#include <exception>

#include "core/base/text.hpp"

namespace zorv {

awaitable<CallAnswer> run_call(AppHandle app, std::string text, const CommandRunner& runner) {
  auto call = decode_call(text);
  if (!call) co_return CallAnswer{std::move(call.error().id), {}, true, fail(std::move(call.error().error))};
  // The name is copied, not moved, because the runner still needs call->cmd below.
  CallAnswer answer{std::move(call->id), call->cmd, false, fail("the command ended without an answer")};
  try {
    answer.result = co_await runner(std::move(app), std::move(call->cmd), std::move(call->args));
  } catch (const std::exception& e) {
    answer.result = fail(Error("the command failed unexpectedly", Error(e.what())));
  }
  co_return answer;
}

awaitable<CallAnswer> run_call(AppHandle app, std::string text) {
  // Static because the other overload takes the runner by reference and keeps using it while
  // suspended.
  static const CommandRunner kDispatch = &dispatch;
  co_return co_await run_call(std::move(app), std::move(text), kDispatch);
}

namespace {
// `out` with "ok": result or "error": the error string added.
std::string answered(const CommandResult& result, ordered_json out) {
  if (result) {
    out["ok"] = *result;
  } else {
    out["error"] = result.error().text();
  }
  return dump_safe(out);
}
}  // namespace

std::string answer_line(const CallAnswer& answer) {
  ordered_json out = ordered_json::object();
  out["id"] = answer.id;
  return answered(answer.result, std::move(out));
}

std::string answer_body(const CommandResult& result) { return answered(result, ordered_json::object()); }

AnswerReply answer_reply(const CommandResult& result) {
  if (result) return {true, dump_safe(*result)};
  return {false, valid_utf8(result.error().text())};
}

}  // namespace zorv
