#pragma once
// What the display lets a window do: X11 and Wayland differ in where a window stands and in
// who draws its frame.
#include <gtk/gtk.h>

namespace vermole::shell {

// Only on X11 can a client learn or choose where its windows stand; Wayland keeps window
// positions to the compositor.
bool display_knows_positions(GdkDisplay* display);

// On Wayland, tells the compositor that `window` draws its own frame, each time the window is
// realised (a new surface each time): a compositor that decorates windows itself (wlroots
// ones, KWin) would otherwise add its title bar above the page's. Elsewhere it does nothing;
// on X11 the undecorated window's Motif hint says the same. Call it once per window.
void announce_own_frame(GtkWindow* window);

}  // namespace vermole::shell
