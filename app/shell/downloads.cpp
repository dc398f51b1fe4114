/*
 * Asks the user where a page download should go and passes the answer to WebKit. The web context's
 * signal announces a download, which then gets its own handler for the destination; the same
 * DownloadTarget pointer travels through both. The handler calls the target's chooser, and either
 * cancels the download or sets the destination.
 */
#include "app/shell/downloads.hpp"

#include <glib.h>

#include <memory>

namespace zorv::gtk {

namespace {

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data) {
  auto& target = *static_cast<DownloadTarget*>(data);
  auto path = target.chooser(target.parent, suggested_filename ? suggested_filename : "download");
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GError* error = nullptr;
  GText uri(g_filename_to_uri(path->c_str(), nullptr, &error));
  if (!uri) {
    g_clear_error(&error);
    webkit_download_cancel(download);
    return TRUE;
  }
  // The chooser already asked before replacing a file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

}  // namespace

std::optional<std::string> choose_save_path(GtkWindow* parent, const std::string& suggested_name) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Save export", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  std::optional<std::string> path;
  // Blocks this function in a nested main loop, so other events are still handled while the dialog
  // is open.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The name is allocated for the caller and is null when the choice has no local path, which
    // then counts as cancelled.
    GText name(gtk_file_chooser_get_filename(chooser));
    if (name) path = name.get();
  }
  // GTK holds its own reference to a top-level window, so the dialog stays until it is destroyed
  // explicitly.
  gtk_widget_destroy(dialog);
  return path;
}

void handle_downloads(WebKitWebContext* web_context, DownloadTarget& target) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), &target);
}

}  // namespace zorv::gtk
