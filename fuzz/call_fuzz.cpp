// One call from a front end: decoding, the answer encodings of every front end (which must stay
// valid JSON whatever the call carried), and the argument decoding of every command that cannot
// reach the network when no session exists.
#include <cstdlib>

#include "core/base/runtime.hpp"
#include "core/commands/runner.hpp"
#include "core/protocol/connection_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto call = decode_call(text);
  if (!call) {
    CallAnswer refused{std::move(call.error().id), {}, true, fail(call.error().error)};
    if (!json::accept(answer_line(refused)) || !json::accept(answer_body(refused.result))) std::abort();
    return 0;
  }
  if (!call->args.is_object() || !(call->id.is_null() || call->id.is_string() || call->id.is_number())) std::abort();
  (void)ConnectionSettings::from_json(call->args.contains("settings") ? call->args["settings"] : call->args);

  // Only commands that cannot reach the network with no session installed.
  static const char* kSafe[] = {"session_status", "publish_utf8", "subscribe", "drain_events", "clear_events",
                                "udp_bind", "udp_ping", "tcp_ping", "drain_monitor", "clear_monitor", "disconnect"};
  bool safe = !is_command(call->cmd);
  for (const char* s : kSafe) safe = safe || call->cmd == s;
  if (!safe) return 0;
  asio::io_context io;
  auto app = make_app_state(io.get_executor());
  CallAnswer answer;
  asio::co_spawn(
      io, [&]() -> awaitable<void> { answer = co_await run_call(app, text); }, asio::detached);
  io.run();
  if (!json::accept(answer_line(answer)) || !json::accept(answer_body(answer.result))) std::abort();
  (void)answer_reply(answer.result);
  return 0;
}
