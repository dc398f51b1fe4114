#include "app/shell/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/shell/context.hpp"
#include "app/shell/fatal.hpp"
#include "app/shell/shell.hpp"
#include "core/session/commands.hpp"

namespace zorv {

int run(int argc, char** argv) {
  gtk::ShellBuilder builder;
  builder.manage(make_app_state(builder.executor()));
  builder.invoke_handler(&dispatch);

  auto context = gtk::build_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "ZORV Client: cannot build the application context: %s\n", context.error().text().c_str());
    std::fflush(nullptr);
    std::_Exit(gtk::kFatalExitStatus);
  }

  if (auto ran = builder.run(std::move(*context), argc, argv); !ran) {
    gtk::stop_process("error while running ZORV Client: " + ran.error().text());
  }
  return 0;
}

}  // namespace zorv
