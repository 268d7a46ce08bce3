/*
 * Reports what the display lets a window do. Only an X11 display says it knows window positions.
 * On Wayland, a window's own frame is announced to the compositor each time its GdkWindow is
 * realised.
 */
#include "shell/display_gtk.h"

#include "shell/shell_impl_gtk.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vermole::shell {

bool display_knows_positions(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

namespace {

void announce_now(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr || !GDK_IS_WAYLAND_WINDOW(gdk)) return;
  gdk_wayland_window_announce_csd(gdk);
  trace_step("own-frame-announced");
#else
  (void)widget;
#endif
}

}  // namespace

void announce_own_frame(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  g_signal_connect_after(widget, "realize",
                         G_CALLBACK(+[](GtkWidget* w, gpointer) { announce_now(w); }), nullptr);
  // A window realised before this call has missed the signal, so it is announced here at once.
  if (gtk_widget_get_realized(widget)) announce_now(widget);
}

}  // namespace vermole::shell
