#pragma once
// Files the page hands over for saving (the Export buttons of its Events and Monitor tabs): the
// page starts a download of an object URL, and the window asks the user where to put it. The
// file is written only where the user chose; a cancelled choice cancels the download.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace zorv::gtk {

// Where to save a file offered as `suggested_name`: an absolute path, or nothing when the
// user cancelled. Runs on the main loop.
using SaveChooser = std::function<std::optional<std::string>(GtkWindow* parent, const std::string& suggested_name)>;

// GTK's file chooser in save mode, starting with `suggested_name` and asking before it
// replaces an existing file.
std::optional<std::string> choose_save_path(GtkWindow* parent, const std::string& suggested_name);

// Sends every download of `web_context` to the place `chooser` names. `parent` and `chooser`
// must outlive the web context's downloads (the shell keeps both until its main loop ends).
struct DownloadTarget {
  GtkWindow* parent = nullptr;
  SaveChooser chooser;
};
void handle_downloads(WebKitWebContext* web_context, DownloadTarget& target);

}  // namespace zorv::gtk
