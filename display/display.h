// Drawing of the window's frames (GDI). The portable state stepping lives in
// the other display headers.
#ifndef ORVALIS_DISPLAY_H
#define ORVALIS_DISPLAY_H

#include <windows.h>

// Draws the next frame into the window and advances the presentation (WM_PAINT).
void PaintFrame(HWND window);

#endif
