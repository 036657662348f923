// The designs give their sizes and positions in pixels of a 96 dpi screen.
// On a denser one (the desktop's Xft/DPI, which GTK 2 applies to text only,
// not to the design's pixels) they grow with the text.
#pragma once

#include <gtk/gtk.h>

namespace tessaloom::shell {

// The screen's resolution over 96 dpi, as the toolkit's settings give it, in
// quarter steps (1 from 84 to 107 dpi, 2 from 180 to 203); 1 where none is set.
double ResolutionScale();

// `px` pixels of a 96 dpi screen at the screen's resolution, rounded.
int ScaledPixels(int px);

// Below `root`: at a resolution above 96 dpi each position inside a fixed
// layout and each size the design asks for grow by that factor, and a
// control still too small for its text at this resolution grows to it. The
// design's sizes are the least a control gets. At 96 dpi or below nothing
// changes.
void FitDesignToResolution(GtkWidget* root);

}  // namespace tessaloom::shell
