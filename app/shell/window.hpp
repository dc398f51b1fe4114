#pragma once
// The one window: a web view showing the embedded page, kept on the application's origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/context.hpp"

namespace zorv::gtk {

struct MainWindow {
  GtkWidget* window = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view = nullptr;
};

// Creates the window described by `context` around a web view that uses `web_context` and
// `content`, refuses navigation away from the application's origin and new windows, and
// ends the main loop when the window is closed. The page is not loaded yet.
MainWindow create_main_window(const ShellContext& context, WebKitWebContext* web_context,
                              WebKitUserContentManager* content);

}  // namespace zorv::gtk
