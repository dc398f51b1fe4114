#pragma once
// What zorv-client answers from its command line alone, before any window or display exists.
#include <optional>

namespace zorv::gtk {

// --help and --version print their text and give status 0; anything else (GTK's own options
// included) is left to GTK and gives nothing.
std::optional<int> answer_command_line(int argc, char** argv);

// Opens GTK's display; when there is none, says so on standard error in one line and gives
// status 1. GTK reads and removes its own options from argc/argv.
std::optional<int> require_display(int& argc, char**& argv);

}  // namespace zorv::gtk
