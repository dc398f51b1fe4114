#pragma once
// What the window is built from: the application's description, the window's description
// and the embedded files, checked before any window exists.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "app/shell/gobject_ptr.hpp"
#include "core/base/error.hpp"

namespace zorv::gtk {

struct AppDescription {
  std::string name;
  std::string version;  // "MAJOR.MINOR.PATCH"
  std::string description;
};

struct WindowDescription {
  std::string label;  // the window's widget name
  std::string title;
  std::string url;  // the embedded page
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct ShellContext {
  AppDescription app;
  WindowDescription window;
  GObjectPtr<GdkPixbuf> icon;
};

// Builds the context: fixed descriptions, the icon decoded and every page file inflated once.
// Fails when an embedded file is missing or damaged. Touches no GTK widget, so it may run on
// any thread.
Result<ShellContext> build_context();

// Runs build_context on a thread with an 8 MiB stack and waits for it. Stops the process
// with "unable to create thread with 8MiB stack" when that thread cannot be created.
Result<ShellContext> build_context_on_large_stack();

}  // namespace zorv::gtk
