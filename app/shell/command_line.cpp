/*
 * Settles what can be answered without a window, then opens the display. Both functions use the
 * same convention: a value is the exit status to return at once, and nullopt means start-up goes
 * on. The first must run before the second, so that help and version also work where there is no
 * display.
 */
#include "app/shell/command_line.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string_view>

#include "core/base/version.hpp"

namespace zorv::gtk {

namespace {
constexpr const char* kHelp =
    "usage: zorv-client [--help | --version]\n"
    "\n"
    "ZORV Client: the desktop window of the ZORV message Broker client. It opens one session to a\n"
    "Broker, publishes and subscribes, pings over TCP and UDP, and shows every record in a monitor.\n"
    "Everything is entered in the window; nothing is stored on disk.\n"
    "\n"
    "The window needs a graphical display (DISPLAY or WAYLAND_DISPLAY). Without one, zorv-web serves\n"
    "the same page to a browser; zorv-cli offers the same commands for scripts and the terminal, and\n"
    "administers the Broker's principals, which the window does not.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "See zorv-client(1), zorv-web(1) and zorv-cli(1).\n";
}  // namespace

std::optional<int> answer_command_line(int argc, char** argv) {
  // Starts at 1 to skip the program name. The first match wins, so "--version --help" prints the
  // version.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      // A string_view need not end in a null byte, so the length is passed as the precision.
      std::printf("zorv-client %.*s\n", static_cast<int>(version().size()), version().data());
      return 0;
    }
  }
  return std::nullopt;
}

std::optional<int> require_display(int& argc, char**& argv) {
  // Unlike gtk_init, gtk_init_check returns false when no display opens instead of ending the
  // process.
  if (gtk_init_check(&argc, &argv)) return std::nullopt;
  std::fputs(
      "zorv-client: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?); without one, run zorv-web and "
      "open its address in a browser\n",
      stderr);
  return 1;
}

}  // namespace zorv::gtk
