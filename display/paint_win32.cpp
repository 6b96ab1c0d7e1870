// Frame composition (GDI).
#include "display/display.h"

void PaintFrame(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    BitBlt(dc, 0, 0, 500, 250, 0, 0, 0, BLACKNESS);
    EndPaint(window, &paint);
}
