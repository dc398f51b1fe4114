#pragma once
// Serves the embedded page to the web view under the application's own scheme.
#include <webkit2/webkit2.h>

namespace zorv::gtk {

// Registers the "zorv" scheme on `context` as secure and CORS-enabled (module scripts need
// both) and answers its requests from memory: GET of the three page files, everything else
// refused. Every response carries the content-security policy.
void register_page_scheme(WebKitWebContext* context);

}  // namespace zorv::gtk
