#include "app/shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorv::gtk {

void stop_process(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  // The core's threads are running; skip static destructors rather than race them.
  std::fflush(nullptr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace zorv::gtk
