/*
 * Gives plot windows on GTK: each call from any thread is carried onto the main thread, where the
 * shared window table lives, and waits there for its result, except close, which is only posted.
 * create_on_main builds a top-level window around its own locked-down web view, records it in the
 * table and hooks a destroy handler that drops the entry again, so the table lists only live
 * windows. The other calls look windows up by label in that table; screen also reads the display's
 * monitors in physical pixels.
 */
#include "shell/plot_window_gtk.h"

#include <cmath>
#include <future>
#include <memory>

#include "shell/display_gtk.h"
#include "shell/drawing_gtk.h"

namespace vermole::shell {

namespace {

// Runs `fn` on the main thread and waits for its outcome; at once when already there.
template <class T>
T on_main(std::function<T()> fn) {
  // Running inline when the caller already owns the main context keeps the main thread from
  // blocking on a future that only it could fulfil.
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) return fn();
  struct Call {
    std::function<T()> fn;
    std::promise<T> done;
  };
  // The Call lives on the heap because the caller's stack frame only waits; GLib owns it from
  // here, and the destroy notify deletes it once the source has run.
  auto* call = new Call{std::move(fn), {}};
  std::future<T> result = call->done.get_future();
  g_main_context_invoke_full(
      main, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        // The calling thread stays blocked in result.get() below until this line has stored fn's
        // value.
        c->done.set_value(c->fn());
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer p) { delete static_cast<Call*>(p); });
  return result.get();
}

// Reads any text gdk_rgba_parse accepts, such as "#1e1e1e"; c begins as an opaque dark grey of
// 0.176 in each channel.
GdkRGBA colour(const std::string& hex) {
  GdkRGBA c{0.176, 0.176, 0.176, 1};
  gdk_rgba_parse(&c, hex.c_str());
  return c;
}

// Multiplies in 64 bits so that large coordinates cannot overflow int; {10, 20, 100, 50} at scale
// 2 gives {20, 40, 200, 100}.
shell::ScreenArea physical(const GdkRectangle& r, int scale) {
  return {int64_t{r.x} * scale, int64_t{r.y} * scale, int64_t{r.width} * scale,
          int64_t{r.height} * scale};
}

// The window itself in the plot's colour: until the web view has drawn its first frame (a
// new web process takes a few hundred milliseconds) GTK shows the window's own background,
// the theme's light grey in every app theme.
void paint_window_background(GtkWindow* window, const GdkRGBA& bg) {
  gchar* rgb = gdk_rgba_to_string(&bg);
  std::string css =
      std::string("window { background-color: ") + rgb + "; background-image: none; }";
  g_free(rgb);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  // Application priority puts this rule above the GTK theme's rule for the window background.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context keeps its own reference, so the provider outlives this local one.
  g_object_unref(provider);
}

struct LoadWatch {
  std::string label;
  std::function<void(const std::string&)>* observer;
};

}  // namespace

WindowEntry* GtkPlotWindows::find(const std::string& label) {
  for (auto& w : table_.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

Status GtkPlotWindows::create_window(const windows::WindowSpec& spec) {
  return on_main<Status>([this, &spec] { return create_on_main(spec); });
}

Status GtkPlotWindows::create_on_main(const windows::WindowSpec& spec) {
  std::vector<std::string> taken;
  for (const auto& w : table_.windows) taken.push_back(w.label);
  // The main window's label is taken even before (or after) its window exists.
  taken.push_back(table_.main_label);
  // A label already in the table or equal to the main label makes the check fail, and its failure
  // is returned as it stands.
  if (Status free = windows::check_window_label(spec.label, taken); !free) return free;
  GtkApplication* app = table_.app();
  WebKitWebContext* context = table_.web_context();
  // Both getters answer null before the application runs, and no window is built then.
  if (app == nullptr || context == nullptr) return error("the application is not running");

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  if (spec.position) {
    // Stored as get_position times the scale factor, so divided back by the same factor.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // The stored position is physical; at scale 2, x = 301 gives floor(150.5) = 150 logical
    // pixels.
    gtk_window_move(window, static_cast<gint>(std::floor(spec.position->x / double(scale))),
                    static_cast<gint>(std::floor(spec.position->y / double(scale))));
  }
  // Adding the window to the application keeps the application running while the window exists.
  gtk_application_add_window(app, window);

  // A manager of its own: no message handler, no scripts. The page can call nothing.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // The web view holds the manager from here on, so only the local reference is dropped.
  g_object_unref(content);
  apply_drawing(webkit_web_view_get_settings(view));
  // The page's own colour from the first frame on, so nothing flashes white.
  GdkRGBA bg = colour(spec.background);
  webkit_web_view_set_background_color(view, &bg);
  paint_window_background(window, bg);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // When the page asks to close, the "close" signal destroys the whole window, and the destroy
  // handler below then removes its entry.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  if (load_observer_) {
    // The watch points at the member rather than at a copy, so an observer that set_load_observer
    // installs later is the one called; the closure's destroy notify frees the watch.
    auto* watch = new LoadWatch{spec.label, &load_observer_};
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
          auto* w = static_cast<LoadWatch*>(p);
          // Only the finished event counts, and an observer cleared since the connection is
          // skipped.
          if (e == WEBKIT_LOAD_FINISHED && *w->observer) (*w->observer)(w->label);
        }),
        watch, [](gpointer p, GClosure*) { delete static_cast<LoadWatch*>(p); }, GConnectFlags(0));
  }

  table_.windows.push_back({spec.label, window, view, false});
  // The handler receives the address of the shared vector, which must outlive every window, and
  // matches by window pointer, so the label needs no lookup.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     std::erase_if(*static_cast<std::vector<WindowEntry>*>(data),
                                   [w](const WindowEntry& e) { return GTK_WIDGET(e.window) == w; });
                   }),
                   &table_.windows);

  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  gtk_window_present(window);
  return ok();
}

std::vector<std::string> GtkPlotWindows::labels() {
  return on_main<std::vector<std::string>>([this] {
    std::vector<std::string> out;
    for (const auto& w : table_.windows) out.push_back(w.label);
    return out;
  });
}

std::optional<windows::Point> GtkPlotWindows::outer_position(const std::string& label) {
  return on_main<std::optional<windows::Point>>([this, &label]() -> std::optional<windows::Point> {
    // An unknown label or a display that cannot report positions both give nothing.
    WindowEntry* entry = find(label);
    if (entry == nullptr) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(entry->window);
    if (!display_knows_positions(gtk_widget_get_display(widget))) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(entry->window, &x, &y);
    int scale = gtk_widget_get_scale_factor(widget);
    // Logical to physical: x = 100 at scale 2 gives 200; a result outside int32 gives nothing
    // instead of wrapping.
    int64_t px = int64_t{x} * scale, py = int64_t{y} * scale;
    if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) return std::nullopt;
    return windows::Point{static_cast<int32_t>(px), static_cast<int32_t>(py)};
  });
}

void GtkPlotWindows::close(const std::string& label) {
  // The label is captured by value because close returns before the posted call runs;
  // gtk_window_close then leads to the destroy handler that removes the entry.
  post_to_main([this, label] {
    if (WindowEntry* entry = find(label)) gtk_window_close(entry->window);
  });
}

windows::Screen GtkPlotWindows::screen() {
  return on_main<windows::Screen>([this] {
    windows::Screen s;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return s;
    GdkMonitor* home = nullptr;
    // The home monitor is the one showing the main window once that window has a GdkWindow,
    // otherwise the display's primary monitor.
    if (WindowEntry* main = find(table_.main_label)) {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->window));
      if (gdk != nullptr) home = gdk_display_get_monitor_at_window(display, gdk);
    }
    if (home == nullptr) home = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle geometry, work;
      gdk_monitor_get_geometry(m, &geometry);
      gdk_monitor_get_workarea(m, &work);
      int scale = gdk_monitor_get_scale_factor(m);
      s.monitors.push_back({physical(geometry, scale), physical(work, scale), scale});
      // main_monitor is set only when one of the listed monitors is the home monitor.
      if (m == home) s.main_monitor = s.monitors.size() - 1;
    }
    return s;
  });
}

}  // namespace vermole::shell
