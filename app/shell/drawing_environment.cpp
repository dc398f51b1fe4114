#include "app/shell/drawing_environment.hpp"

#include <cstdlib>

namespace zorv::gtk {

void use_software_drawing_environment() {
  // GTK chooses visuals by asking GLX unless GL is off for it; the window itself draws with cairo.
  setenv("GDK_GL", "disable", 0);
  // WebKit's DMA-BUF renderer passes GPU buffers from the web process to the window. Without
  // acceleration the page arrives as shared-memory bitmaps either way; with the renderer off WebKit
  // no longer creates a GL context here to test for buffer sharing.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace zorv::gtk
