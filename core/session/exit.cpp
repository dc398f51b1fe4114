// The end of a process that holds a session: the Broker is told with CLOSE, as after a
// disconnect, instead of seeing the stream drop.
#include <boost/asio/co_spawn.hpp>
#include <future>

#include "core/session/commands.hpp"
#include "core/session/connection.hpp"

namespace zorv {

void disconnect_before_exit(asio::any_io_executor executor, AppHandle app) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(
      executor,
      [app]() -> awaitable<void> {
        (void)co_await disconnect_command(app);
      },
      [done](std::exception_ptr) { done->set_value(); });
  // close() gives up on a stalled stream after kCloseTimeout; the margin covers the notes and
  // the hop onto the runtime.
  finished.wait_for(kCloseTimeout + std::chrono::milliseconds(500));
}

}  // namespace zorv
