#pragma once

#include <webkit2/webkit2.h>

namespace vermole::shell {

// How this process draws, decided once before GTK opens the display.
//
// Without a hardware renderer every GL context (GTK's, WebKit's display in this process,
// compositing in the web process) would run on Mesa's software rasteriser, which loads LLVM and
// its relocations into each process and paints slower than WebKit's own drawing without
// compositing. So on such a machine the views draw without compositing and this process makes
// no GL context at all. With a render node WebKit's defaults stay. Under the automation driver
// they stay too (its screenshots never complete without compositing). VERMOLE_DRAWING can say
// otherwise: `auto` decides by the machine alone, also under the driver (for measurements
// without screenshots), `software` draws as without a GPU, `gpu` as with one.
void choose_drawing(bool automation);

// gtk_init_check, with GTK's own GL left off when drawing without it.
bool open_display();

// Whether choose_drawing settled on drawing without GL.
bool draws_without_gl();

// The hardware-acceleration policy of a view's settings, as chosen.
void apply_drawing(WebKitSettings* settings);

}  // namespace vermole::shell
