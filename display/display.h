// The window's frames (GDI). The presentation's stepping is portable
// (presentation.h); this draws what it says from layers kept between frames.
#ifndef ORVALIS_DISPLAY_H
#define ORVALIS_DISPLAY_H

#include <windows.h>

#include <stdint.h>

// Steps the presentation by one frame with the keys the application read
// (UP and DOWN scroll the info screen) and draws it into the kept frame, only
// when it differs from the one drawn last (GUI thread).
void StepFrame(HWND window, bool upPressed, bool downPressed);

// Called by the repaint timer just before its RedrawWindow of the whole
// window: notes whether the system had already asked for a repaint, so that
// the coming one copies what the system asked for (GUI thread).
void NoteRepaintRequest(HWND window);

// Called on WM_ERASEBKGND, before the default erase: what was erased is not
// known once the system's request has merged with the timer's, so the coming
// repaint copies the whole frame (GUI thread).
void NoteErase();

// One repaint (WM_PAINT): steps the presentation by one frame, as every
// repaint does, then copies to the window, in one blit, the part of the kept
// frame that differs from what the window shows and what the system asked to
// be painted again; nothing when that is empty.
void PaintFrame(HWND window, bool upPressed, bool downPressed);

// Releases the kept layers (WM_DESTROY); the logo bitmaps stay the caller's.
void CloseDisplay();

// Copies the last stepped frame into pixels: FRAME_WIDTH x FRAME_HEIGHT values
// 0x00RRGGBB, row after row from the top (tests). False before the first frame.
bool ReadFrame(uint32_t* pixels);

#endif
