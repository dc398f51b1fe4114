#include "app/shell/window.hpp"

#include "app/bridge/app_uri.hpp"
#include "app/shell/gobject_ptr.hpp"

namespace zorv::gtk {

namespace {

// Navigation stays on the application's origin; links elsewhere and new windows are refused.
// The page's own object URLs pass: they are its downloads (see downloads.hpp), never shown.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && (is_app_uri(uri) || is_app_blob_uri(uri))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GObjectPtr<WebKitSettings> page_settings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // A page of forms and text lists: drawing it without the GPU spares loading a GL stack (with
  // llvmpipe, LLVM itself) into the window and the web process, about a fifth of their memory.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

}  // namespace

MainWindow create_main_window(const ShellContext& context, WebKitWebContext* web_context,
                              WebKitUserContentManager* content) {
  auto settings = page_settings();
  // A floating widget: the window takes it when it is added below.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "settings", settings.get(), nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  const WindowDescription& d = context.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, d.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), d.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), d.width, d.height);
  GdkGeometry minimum{};
  minimum.min_width = d.min_width;
  minimum.min_height = d.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (context.icon) gtk_window_set_icon(GTK_WINDOW(window), context.icon.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return {window, view};
}

}  // namespace zorv::gtk
