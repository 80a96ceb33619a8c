// orvek-widget: the Game Bar widget app. It shows the coach-card page that the
// desktop program serves on the local bridge and, while that cannot be
// reached, tries again every 3 s. It keeps no files, opens no connections of
// its own and starts no threads; everything runs on the GTK main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "widget_activation.h"

namespace {

using orvek_widget::Decision;

struct WidgetPage {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string url;
  guint reload_timer = 0;
};

// Tests point the widget at a bridge on a port of their own; only a loopback
// address is taken, so the widget never shows another site.
std::string page_url() {
  const char* override_url = std::getenv("ORVEK_WIDGET_URL");
  if (override_url != nullptr) {
    const std::string url(override_url);
    if (url.rfind("http://127.0.0.1:", 0) == 0) return url;
  }
  return std::string(orvek_widget::kPageUrl);
}

gboolean reload_now(gpointer data) {
  auto* page = static_cast<WidgetPage*>(data);
  page->reload_timer = 0;
  webkit_web_view_load_uri(page->view, page->url.c_str());
  return G_SOURCE_REMOVE;
}

// A failed load is retried 3 s later, without a limit: the desktop program may
// start long after the widget. A load that worked is left alone; the page's
// own polling notices a lost bridge.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* page = static_cast<WidgetPage*>(data);
  g_message("load of %s failed (%s); retrying in %u ms", failing_uri, error != nullptr ? error->message : "?",
            orvek_widget::kReloadDelayMs);
  if (page->reload_timer == 0) page->reload_timer = g_timeout_add(orvek_widget::kReloadDelayMs, reload_now, page);
  return FALSE;
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* page = static_cast<WidgetPage*>(data);
  const gchar* title = webkit_web_view_get_title(view);
  // The desktop program finds this window by the page's marker title.
  if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(page->window), title);
}

gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void use_transparent_visual(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
}

void show_widget(WidgetPage& page) {
  page.url = page_url();
  page.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(page.window), page.url.c_str());
  gtk_window_set_default_size(GTK_WINDOW(page.window), 440, 700);
  use_transparent_visual(page.window);

  // An ephemeral context keeps the page's storage, caches and cookies in
  // memory: the widget writes nothing of its own to disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  page.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(page.view, &clear);
  WebKitSettings* settings = webkit_web_view_get_settings(page.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  g_signal_connect(page.view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
  g_signal_connect(page.view, "load-failed", G_CALLBACK(on_load_failed), &page);
  g_signal_connect(page.view, "notify::title", G_CALLBACK(on_title_changed), &page);

  gtk_container_add(GTK_CONTAINER(page.window), GTK_WIDGET(page.view));
  g_signal_connect(page.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(page.window);
  webkit_web_view_load_uri(page.view, page.url.c_str());
}

void on_clicked(GtkButton* button, gpointer) { gtk_button_set_label(button, "Clicked"); }

void show_main_page() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "OrvekWidget");
  GtkWidget* button = gtk_button_new_with_label("Click Me");
  g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), nullptr);
  gtk_container_add(GTK_CONTAINER(window), button);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const Decision decision = orvek_widget::decide(orvek_widget::parse_activation(args));
  if (decision == Decision::Ignore) return 0;
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("orvek-widget: no display\n");
    return 1;
  }
  WidgetPage page;
  if (decision == Decision::ShowWidget) {
    show_widget(page);
  } else {
    show_main_page();
  }
  gtk_main();
  if (page.reload_timer != 0) g_source_remove(page.reload_timer);
  return 0;
}
