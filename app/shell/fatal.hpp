#pragma once
// Start-up failures end the process: there is no window yet to report them in.
#include <string_view>

namespace zorv::gtk {

inline constexpr int kFatalExitStatus = 101;

// Writes `message` to standard error and exits with kFatalExitStatus.
[[noreturn]] void stop_process(std::string_view message);

}  // namespace zorv::gtk
