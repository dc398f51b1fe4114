#include "app/shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/shell/bridge_handler.hpp"
#include "app/shell/downloads.hpp"
#include "app/shell/gobject_ptr.hpp"
#include "app/shell/page_scheme.hpp"
#include "app/shell/window.hpp"
#include "core/session/commands.hpp"

namespace zorv::gtk {

namespace {

bool trace_commands() {
  const char* value = std::getenv("ZORV_TRACE_COMMANDS");
  return value && std::string_view(value) == "1";
}

struct MemoryPressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const { webkit_memory_pressure_settings_free(settings); }
};

// Ephemeral: no cache, cookies or storage survive the window. The web process gets a memory
// budget sized for this one page (it starts with about 30 MB of private memory) instead of
// WebKit's default of a share of the machine's memory, which a busy session's garbage, compiled
// code and allocator caches would fill for most of an hour. Every 30 s WebKit compares: past a
// third of the budget it trims its caches, past half it also drops compiled code, collects
// garbage and returns free pages. It never kills the page.
GObjectPtr<WebKitWebContext> page_web_context() {
  std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree> pressure(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), 80);  // MB
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
  return GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_new(
      WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), "memory-pressure-settings", pressure.get(), nullptr)));
}

}  // namespace

ShellBuilder::ShellBuilder() : runtime_(2) {}

ShellBuilder::~ShellBuilder() { runtime_.stop(); }

ShellBuilder& ShellBuilder::manage(AppHandle app) {
  app_ = std::move(app);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandRunner handler) {
  handler_ = std::move(handler);
  return *this;
}

Status ShellBuilder::run(ShellContext context, int& argc, char**& argv) {
  if (!app_ || !handler_) return fail("no state or command handler was registered");
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
  g_set_application_name(context.app.name.c_str());
  if (context.icon) gtk_window_set_default_icon(context.icon.get());

  GObjectPtr<WebKitWebContext> web_context = page_web_context();
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(web_context.get());
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());

  MainWindow main = create_main_window(context, web_context.get(), content.get());
  DownloadTarget downloads{GTK_WINDOW(main.window), choose_save_path};
  handle_downloads(web_context.get(), downloads);
  BridgeTarget target{runtime_.executor(), app_, handler_, main.view, trace_commands()};
  register_bridge(content.get(), target);

  webkit_web_view_load_uri(main.view, context.window.url.c_str());
  gtk_widget_show_all(main.window);
  gtk_main();

  // The window is gone; commands still running have no page to answer. The session ends
  // with CLOSE, so the Broker sees the user leave rather than a connection lost.
  disconnect_before_exit(runtime_.executor(), app_);
  runtime_.stop();
  return {};
}

}  // namespace zorv::gtk
