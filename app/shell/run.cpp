#include "app/shell/run.hpp"

#include "app/shell/command_line.hpp"
#include "app/shell/context.hpp"
#include "app/shell/drawing_environment.hpp"
#include "app/shell/fatal.hpp"
#include "app/shell/shell.hpp"
#include "core/commands/dispatch.hpp"

namespace zorv {

int run(int argc, char** argv) {
  // Help and version need neither a window nor a display.
  if (auto answered = gtk::answer_command_line(argc, argv)) return *answered;
  // Before the runtime's threads start and before GTK reads it.
  gtk::use_software_drawing_environment();
  // No display is an ordinary situation (a server, an SSH session), not a start-up fault.
  if (auto missing = gtk::require_display(argc, argv)) return *missing;
  gtk::ShellBuilder builder;
  // The state exists and every command is routed before there is a window to call them.
  builder.manage(make_app_state(builder.executor()));
  builder.invoke_handler(&dispatch);

  auto context = gtk::build_context_on_large_stack();
  if (!context) gtk::stop_process("ZORV Client: cannot build the application context: " + context.error().text());

  if (auto ran = builder.run(std::move(*context), argc, argv); !ran) {
    gtk::stop_process("error while running ZORV Client: " + ran.error().text());
  }
  return 0;
}

}  // namespace zorv
