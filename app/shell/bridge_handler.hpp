#pragma once
// The page's command bridge in the window: the script message handler "zorv" with replies.
#include <webkit2/webkit2.h>

#include "core/commands/runner.hpp"

namespace zorv::gtk {

struct BridgeTarget {
  asio::any_io_executor executor;  // where commands run
  AppHandle app;
  CommandRunner handler;
  WebKitWebView* view = nullptr;  // whose page may call
  bool trace = false;             // name each answered command on standard error
};

// Registers the "zorv" handler on `manager`. Each message is checked (it must come from a
// page of the application's origin), decoded, run as its own task on `target.executor`, and
// answered on the GTK main loop: the result as a value, or the error string as an error.
// Every message gets an answer. `target` must outlive the manager's signal connection.
void register_bridge(WebKitUserContentManager* manager, BridgeTarget& target);

}  // namespace zorv::gtk
