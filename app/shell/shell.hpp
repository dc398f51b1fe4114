#pragma once
// The desktop shell: collects the managed state and the command handler, then runs the
// window on the GTK main loop while commands run on the core's runtime.
#include <memory>

#include "core/commands/runner.hpp"
#include "app/shell/context.hpp"
#include "core/base/runtime.hpp"

namespace zorv::gtk {

class ShellBuilder {
 public:
  // Starts the runtime that commands run on (two threads).
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(const ShellBuilder&) = delete;
  ShellBuilder& operator=(const ShellBuilder&) = delete;

  asio::any_io_executor executor() { return runtime_.executor(); }
  // The state every command receives.
  ShellBuilder& manage(AppHandle app);
  // The function every page invocation goes to.
  ShellBuilder& invoke_handler(CommandRunner handler);

  // Opens the window, loads the page and serves commands until the window is closed.
  // Fails when GTK cannot start (no display) or nothing was registered; the runtime is
  // stopped before it returns.
  Status run(ShellContext context, int& argc, char**& argv);

 private:
  Runtime runtime_;
  AppHandle app_;
  CommandRunner handler_;
};

}  // namespace zorv::gtk
