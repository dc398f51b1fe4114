// A zorv-cli input line: parsing, argument decoding of every command that reads arguments
// (without touching the network: no session exists, and connect fails validation or argument
// decoding before it could connect, because the host is forced blank).
#include "core/base/runtime.hpp"
#include "core/protocol/connection_settings.hpp"
#include "tools/cli/line_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  std::string line(reinterpret_cast<const char*>(data), size);
  auto request = parse_request_line(line);
  if (!request) {
    (void)dump_safe(request.error());
    return 0;
  }
  (void)ConnectionSettings::from_json(request->args.is_object() && request->args.contains("settings")
                                          ? request->args["settings"]
                                          : request->args);
  // Only commands that cannot reach the network with no session installed.
  static const char* kSafe[] = {"session_status", "publish_utf8", "subscribe", "drain_events", "clear_events",
                                "udp_bind", "udp_ping", "tcp_ping", "drain_monitor", "clear_monitor", "disconnect"};
  bool safe = !is_command(request->cmd);
  for (const char* s : kSafe) safe = safe || request->cmd == s;
  if (!safe) return 0;
  asio::io_context io;
  auto app = make_app_state(io.get_executor());
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        auto result = co_await dispatch(app, request->cmd, request->args);
        (void)dump_safe(response_line(request->id, result));
      },
      asio::detached);
  io.run();
  return 0;
}
