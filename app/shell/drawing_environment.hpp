#pragma once
// The page is drawn without the GPU (hardware acceleration policy NEVER, see window.cpp), yet GTK
// and WebKit would still set up GL in the window process for what the window never draws with:
// GTK picks its X visuals through GLX, and WebKit makes a GL context to check whether it can share
// GPU buffers with the web process. With Mesa's software driver each of these also starts its
// rendering threads. These settings keep both out; a value the user set already is kept.
namespace zorv::gtk {

// Sets the environment for this process (WebKit's own processes inherit it). Call before GTK
// starts and before any other thread runs (setenv is not safe beside threads reading it).
void use_software_drawing_environment();

}  // namespace zorv::gtk
