#pragma once
// Start-up of the desktop application.

namespace zorv {

// Builds and runs the application: the state and the command table registered with the
// shell, the context built, then the window served until it is closed. Returns the process's
// exit status; fatal start-up failures end the process instead.
int run(int argc, char** argv);

}  // namespace zorv
