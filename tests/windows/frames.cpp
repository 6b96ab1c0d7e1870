// Test helper: the display's frames against a plain painter that draws every
// frame afresh with one GDI call per text, pixel, logo and line into a bitmap
// of the screen's kind (the way the trainer drew before it kept layers).
//   frames LOGO_FOLDER [--without LOGO]   prints "frames N identical" and exits 0, or
//                                          "frame F differs at x,y: want 0x.., got 0x.." and exits 1
// Both step the presentation through the same script of keys: the title screen's
// whole cycle, the info screen scrolled up, down through its wrap and frozen,
// freezes on the title screen, and HOME back and forth. The script runs twice:
// the kept frame is compared, then the window's own pixels after each repaint,
// where a repaint copies only what changed, and now and then the system asks
// for part of the window again (its pixels spoilt first, as an uncover may
// leave them), alone or before the timer's request, with or without erasing.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "display/display.h"
#include "display/presentation.h"
#include "display/starfield.h"
#include "display/texts.h"

namespace {

const int FRAMES = 7000;

struct FrameInput {
    uint8_t titleScreen, animate;
    bool up, down;
};

// The script: what the keys have made of the state before frame f.
FrameInput InputAt(int f) {
    FrameInput in = {1, 1, false, false};
    if (f >= 600 && f < 2200) {
        in.titleScreen = 0;
        in.up = f >= 610 && f < 700;
        in.down = f >= 700 && f < 2150;
        if (f >= 800 && f < 900) in.animate = 0;
    }
    if (f >= 3000 && f < 3100) in.animate = 0;
    if (f >= 5000 && f < 5004) in.titleScreen = 0;  // HOME there and back in a moment
    return in;
}

// ---- the plain painter ----

HDC backDc;
HDC logoDcs[LOGO_BITMAPS];
bool upHeld, downHeld;

void DrawTextLine(int32_t x, int32_t y, uint32_t colour, const char* text) {
    SetTextColor(backDc, colour);
    SetBkColor(backDc, COLOUR_TEXT_BACKGROUND);
    TextOutA(backDc, x, y, text, lstrlenA(text));
}

void PlainTitleScreen() {
    if (presentation.titleTextReady == 1) {
        for (const TitleLine& line : titleLines)
            DrawTextLine(presentation.titleBlock.x, line.y, line.colour, line.text);
    }
    for (const KeyHelpPart& part : keyHelp)
        DrawTextLine(part.x, KEY_HELP_Y, part.accent ? AccentColour() : COLOUR_TEXT_BLUE, part.text);
}

bool UpHeld() { return upHeld; }
bool DownHeld() { return downHeld; }

bool IsTerminalRasterFont(HDC dc) {
    char face[LF_FACESIZE] = "";
    TEXTMETRICA metrics;
    if (!GetTextFaceA(dc, sizeof face, face) || !GetTextMetricsA(dc, &metrics)) return false;
    bool raster = (metrics.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) == 0;
    return raster && lstrcmpiA(face, "Terminal") == 0 && metrics.tmAveCharWidth == 8 && metrics.tmHeight == 12;
}

// Every line, each in its own 12-pixel row.
void PlainInfoLines(int32_t left, int32_t top) {
    const char* line = infoText;
    const char* end = infoText + INFO_TEXT_LENGTH;
    for (int32_t y = top; line < end; y += 12) {
        const char* next = line;
        while (next < end && *next != '\n') next++;
        TextOutA(backDc, left, y, line, (int)(next - line));
        if (next < end) next++;
        if (next < end && *next == '\r') next++;
        line = next;
    }
}

void PlainInfoScreen() {
    HFONT font = CreateFontA(12, 10, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Terminal");
    HGDIOBJ previousFont = SelectObject(backDc, font);
    bool terminal = IsTerminalRasterFont(backDc);
    if (!terminal) {
        SelectObject(backDc, previousFont);
        DeleteObject(font);
        font = CreateFontA(12, 8, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, FIXED_PITCH | FF_MODERN, "");
        SelectObject(backDc, font);
    }
    SetTextColor(backDc, COLOUR_TEXT_GREEN);
    SetBkColor(backDc, COLOUR_TEXT_BACKGROUND);
    if (terminal) {
        RECT rect = {INFO_TEXT_LEFT, presentation.scrollY, FRAME_WIDTH, FRAME_HEIGHT};
        DrawTextA(backDc, infoText, (int)INFO_TEXT_LENGTH, &rect, DT_NOCLIP);
    } else {
        PlainInfoLines(INFO_TEXT_LEFT, presentation.scrollY);
    }
    SetTextColor(backDc, COLOUR_FOOTER_TEXT);
    SetBkColor(backDc, COLOUR_FOOTER_BACKGROUND);
    TextOutA(backDc, INFO_FOOTER_X, INFO_FOOTER_Y, infoFooter, lstrlenA(infoFooter));
    SelectObject(backDc, previousFont);
    DeleteObject(font);
}

void PlainPixel(int32_t x, int32_t y, uint32_t colour) { SetPixel(backDc, x, y, colour); }

void PlainLogo(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!presentation.logoBitmaps[bitmap]) return;
    BitBlt(backDc, x, y, width, height, logoDcs[bitmap], 0, 0, SRCPAINT);
}

void PlainFrameLines() {
    static const struct { int32_t x0, y0, x1, y1; } black[4] = {
        {0, 0, 500, 0}, {0, 249, 500, 249}, {0, 0, 0, 250}, {499, 0, 499, 250}};
    static const struct { int32_t x0, y0, x1, y1; } blue[4] = {
        {1, 1, 499, 1}, {1, 1, 1, 249}, {1, 248, 499, 248}, {498, 1, 498, 248}};
    HPEN blackPen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN bluePen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ previousPen = SelectObject(backDc, blackPen);
    for (const auto& line : black) {
        MoveToEx(backDc, line.x0, line.y0, 0);
        LineTo(backDc, line.x1, line.y1);
    }
    SelectObject(backDc, bluePen);
    for (const auto& line : blue) {
        MoveToEx(backDc, line.x0, line.y0, 0);
        LineTo(backDc, line.x1, line.y1);
    }
    SelectObject(backDc, previousPen);
    DeleteObject(bluePen);
    DeleteObject(blackPen);
}

// A top-down 32-bit picture of the frame's size.
BITMAPINFO FrameBitmapInfo() {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = FRAME_WIDTH;
    info.bmiHeader.biHeight = -FRAME_HEIGHT;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// One frame drawn afresh into a new bitmap compatible with the window, read back as 0x00RRGGBB.
void PlainFrame(HWND window, uint32_t* pixels) {
    HDC windowDc = GetDC(window);
    backDc = CreateCompatibleDC(windowDc);
    HGDIOBJ logoDefaults[LOGO_BITMAPS];
    for (int logo = 0; logo < LOGO_BITMAPS; logo++) {
        logoDcs[logo] = CreateCompatibleDC(windowDc);
        logoDefaults[logo] = GetCurrentObject(logoDcs[logo], OBJ_BITMAP);
        if (presentation.logoBitmaps[logo]) SelectObject(logoDcs[logo], (HGDIOBJ)presentation.logoBitmaps[logo]);
    }
    HBITMAP back = CreateCompatibleBitmap(windowDc, FRAME_WIDTH, FRAME_HEIGHT);
    HGDIOBJ backDefault = SelectObject(backDc, back);
    PatBlt(backDc, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, BLACKNESS);
    FramePainter painter = {PlainTitleScreen, UpHeld,    DownHeld,       PlainInfoScreen,
                            PlainPixel,       PlainLogo, PlainFrameLines};
    ComposeFrame(painter);
    SelectObject(backDc, backDefault);
    BITMAPINFO info = FrameBitmapInfo();
    GetDIBits(backDc, back, 0, FRAME_HEIGHT, pixels, &info, DIB_RGB_COLORS);
    for (int logo = 0; logo < LOGO_BITMAPS; logo++) {
        SelectObject(logoDcs[logo], logoDefaults[logo]);
        DeleteDC(logoDcs[logo]);
    }
    DeleteDC(backDc);
    DeleteObject(back);
    ReleaseDC(window, windowDc);
}

// ---- the window ----

// Where the system asks for a repaint, at which frames. The window's pixels
// there are spoilt first; its background brush is white, so an erase that no
// copy covers shows too. A repaint the system asks for alone reaches only its
// part: there the window must show the frame, elsewhere it shows the frame
// before until the next repaint of the timer's, which must show all of it.
// SHOWN_AGAIN: the window is hidden, the timer's request brings no repaint,
// then the window is shown again and the system asks for all of it.
// EXPOSED_AFTER_REQUEST: the system asks, with an erase, between the timer's
// request and its repaint; the erase then reaches the whole window.
enum Exposure { EXPOSED_ALONE, EXPOSED_BEFORE_REQUEST, SHOWN_AGAIN, EXPOSED_AFTER_REQUEST };
struct ExposedFrame {
    int frame;
    Exposure how;
    BOOL erase;
    RECT part;
};
const ExposedFrame exposedFrames[] = {
    {5, EXPOSED_ALONE, FALSE, {0, 0, 100, 250}},     // the first stars and logo A at the right edge
    {40, EXPOSED_ALONE, TRUE, {100, 50, 300, 120}},  // title screen, logo A arriving
    {41, EXPOSED_BEFORE_REQUEST, FALSE, {0, 0, 60, 250}},
    {350, EXPOSED_BEFORE_REQUEST, TRUE, {200, 100, 260, 140}},
    {650, EXPOSED_ALONE, FALSE, {10, 10, 490, 30}},  // info screen scrolling
    {850, EXPOSED_ALONE, TRUE, {50, 60, 450, 200}},  // info screen frozen
    {851, EXPOSED_ALONE, FALSE, {0, 0, 500, 250}},
    {860, EXPOSED_BEFORE_REQUEST, TRUE, {300, 0, 500, 80}},
    {870, EXPOSED_BEFORE_REQUEST, FALSE, {1, 1, 2, 249}},
    {3050, EXPOSED_ALONE, TRUE, {0, 200, 500, 250}},  // title screen frozen
    {3060, EXPOSED_BEFORE_REQUEST, FALSE, {120, 40, 380, 210}},
    {3070, SHOWN_AGAIN, FALSE, {0, 0, 500, 250}},
    {4000, SHOWN_AGAIN, FALSE, {100, 100, 400, 200}},
    {5002, EXPOSED_ALONE, TRUE, {240, 0, 260, 250}},  // HOME's moment on the info screen
    {6500, EXPOSED_BEFORE_REQUEST, TRUE, {0, 0, 500, 250}},
    {855, EXPOSED_AFTER_REQUEST, TRUE, {100, 100, 140, 120}},  // info screen frozen
    {3080, EXPOSED_AFTER_REQUEST, TRUE, {0, 0, 10, 10}},       // title screen frozen
    {6600, EXPOSED_AFTER_REQUEST, TRUE, {200, 60, 320, 200}},
};

const int EXPOSED_FRAMES = sizeof exposedFrames / sizeof exposedFrames[0];

int ExposedIndex(int f) {
    for (int i = 0; i < EXPOSED_FRAMES; i++)
        if (exposedFrames[i].frame == f) return i;
    return -1;
}

const ExposedFrame* ExposedAt(int f) {
    int i = ExposedIndex(f);
    return i < 0 ? 0 : &exposedFrames[i];
}

// The first pixel inside part where got is not want, or -1.
int DifferenceIn(const RECT& part, const uint32_t* want, const uint32_t* got) {
    for (int y = part.top; y < part.bottom; y++)
        for (int x = part.left; x < part.right; x++)
            if ((want[y * FRAME_WIDTH + x] & 0xFFFFFF) != (got[y * FRAME_WIDTH + x] & 0xFFFFFF))
                return y * FRAME_WIDTH + x;
    return -1;
}

// Routes the repaints as the trainer's window does.
LRESULT CALLBACK FramesWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) NoteErase();
    if (message == WM_PAINT) {
        PaintFrame(window, upHeld, downHeld);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// One repaint of frame f as the trainer's timer asks for it, or as the system does.
void Repaint(HWND window, int f) {
    const ExposedFrame* exposed = ExposedAt(f);
    if (exposed) {
        HDC dc = GetDC(window);
        HBRUSH spoilt = CreateSolidBrush(RGB(255, 0, 255));
        FillRect(dc, &exposed->part, spoilt);
        DeleteObject(spoilt);
        ReleaseDC(window, dc);
        if (exposed->how == EXPOSED_ALONE || exposed->how == EXPOSED_BEFORE_REQUEST)
            InvalidateRect(window, &exposed->part, exposed->erase);
    }
    if (exposed && exposed->how == SHOWN_AGAIN) {
        ShowWindow(window, SW_HIDE);
        NoteRepaintRequest(window);
        RedrawWindow(window, 0, 0, RDW_INVALIDATE);
        UpdateWindow(window);
        ShowWindow(window, SW_SHOWNOACTIVATE);
    } else if (!exposed || exposed->how != EXPOSED_ALONE) {
        NoteRepaintRequest(window);
        RedrawWindow(window, 0, 0, RDW_INVALIDATE);
        if (exposed && exposed->how == EXPOSED_AFTER_REQUEST) InvalidateRect(window, &exposed->part, exposed->erase);
    }
    UpdateWindow(window);
}

// The window's pixels as it shows them, 0x00RRGGBB.
void ReadWindow(HWND window, HDC readDc, const uint32_t* readPixels, uint32_t* pixels) {
    HDC dc = GetDC(window);
    BitBlt(readDc, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, dc, 0, 0, SRCCOPY);
    ReleaseDC(window, dc);
    GdiFlush();
    memcpy(pixels, readPixels, sizeof(uint32_t) * FRAME_WIDTH * FRAME_HEIGHT);
}

// ---- the run ----

uint64_t Hash(const uint32_t* pixels) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; i++) {
        h ^= pixels[i] & 0xFFFFFF;
        h *= 1099511628211ull;
    }
    return h;
}

void Restart(void* const bitmaps[LOGO_BITMAPS]) {
    ResetPresentation();
    ResetRandom();
    for (int logo = 0; logo < LOGO_BITMAPS; logo++) presentation.logoBitmaps[logo] = bitmaps[logo];
}

void Apply(const FrameInput& in) {
    presentation.titleScreen = in.titleScreen;
    presentation.animate = in.animate;
    upHeld = in.up;
    downHeld = in.down;
}

// Frame f drawn again the plain way, the script replayed up to it, and the
// first pixel where it and got differ (the pass named by what).
void ReportDifference(const char* what, int f, HWND window, void* const bitmaps[LOGO_BITMAPS], uint32_t* want,
                      const uint32_t* got) {
    Restart(bitmaps);
    for (int g = 0; g <= f; g++) {
        Apply(InputAt(g));
        PlainFrame(window, want);
    }
    for (int i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; i++) {
        if ((want[i] & 0xFFFFFF) != (got[i] & 0xFFFFFF)) {
            printf("%s %d differs at %d,%d: want 0x%06x, got 0x%06x\n", what, f, i % FRAME_WIDTH, i / FRAME_WIDTH,
                   (unsigned)(want[i] & 0xFFFFFF), (unsigned)(got[i] & 0xFFFFFF));
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--without") == 0)) {
        fprintf(stderr, "usage: frames LOGO_FOLDER [--without LOGO]\n");
        return 2;
    }
    static const char* const files[LOGO_BITMAPS] = {"logo_a.bmp", "logo_b.bmp", "logo_c.bmp", "game_logo.bmp"};
    void* bitmaps[LOGO_BITMAPS] = {};
    for (int logo = 0; logo < LOGO_BITMAPS; logo++) {
        if (argc == 4 && strcmp(argv[3], files[logo]) == 0) continue;
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s\\%s", argv[1], files[logo]);
        bitmaps[logo] = LoadImageA(0, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
        if (!bitmaps[logo]) {
            fprintf(stderr, "frames: cannot load %s\n", path);
            return 1;
        }
    }
    HWND window = CreateWindowExA(0, "STATIC", "frames", WS_POPUP, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0, 0,
                                  GetModuleHandleA(0), 0);
    if (!window) return 1;

    static uint32_t want[FRAME_WIDTH * FRAME_HEIGHT], got[FRAME_WIDTH * FRAME_HEIGHT];
    static uint64_t hashes[FRAMES];
    static uint32_t exposedWant[EXPOSED_FRAMES][FRAME_WIDTH * FRAME_HEIGHT];
    Restart(bitmaps);
    for (int f = 0; f < FRAMES; f++) {
        Apply(InputAt(f));
        PlainFrame(window, want);
        hashes[f] = Hash(want);
        if (ExposedIndex(f) >= 0) memcpy(exposedWant[ExposedIndex(f)], want, sizeof want);
    }
    Restart(bitmaps);
    for (int f = 0; f < FRAMES; f++) {
        Apply(InputAt(f));
        StepFrame(window, upHeld, downHeld);
        if (!ReadFrame(got)) {
            printf("frame %d was not drawn\n", f);
            return 1;
        }
        if (Hash(got) == hashes[f]) continue;
        // Draw the plain frame again for the pixel that differs: replay the script up to it.
        CloseDisplay();
        ReportDifference("frame", f, window, bitmaps, want, got);
        return 1;
    }
    CloseDisplay();
    DestroyWindow(window);

    // Again, through the window's repaints.
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = FramesWindowProc;
    windowClass.hInstance = GetModuleHandleA(0);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = "FramesWindow";
    if (!RegisterClassA(&windowClass)) return 1;
    window = CreateWindowExA(WS_EX_TOPMOST, "FramesWindow", "frames", WS_POPUP, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0, 0,
                             windowClass.hInstance, 0);
    if (!window) return 1;
    BITMAPINFO info = FrameBitmapInfo();
    void* readBits = 0;
    HDC readDc = CreateCompatibleDC(0);
    HBITMAP readBitmap = CreateDIBSection(readDc, &info, DIB_RGB_COLORS, &readBits, 0, 0);
    if (!readBitmap) return 1;
    SelectObject(readDc, readBitmap);
    // Shown before the run: the repaint of its showing steps a frame the script does not count.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    CloseDisplay();
    Restart(bitmaps);
    for (int f = 0; f < FRAMES; f++) {
        Apply(InputAt(f));
        Repaint(window, f);
        ReadWindow(window, readDc, (const uint32_t*)readBits, got);
        const ExposedFrame* exposed = ExposedAt(f);
        if (exposed && exposed->how == EXPOSED_ALONE) {
            const uint32_t* wanted = exposedWant[ExposedIndex(f)];
            int at = DifferenceIn(exposed->part, wanted, got);
            if (at < 0) continue;
            printf("window frame %d (repainted by the system alone) differs at %d,%d: want 0x%06x, got 0x%06x\n", f,
                   at % FRAME_WIDTH, at / FRAME_WIDTH, (unsigned)(wanted[at] & 0xFFFFFF),
                   (unsigned)(got[at] & 0xFFFFFF));
            return 1;
        }
        if (Hash(got) == hashes[f]) continue;
        ReportDifference("window frame", f, window, bitmaps, want, got);
        return 1;
    }
    CloseDisplay();
    DestroyWindow(window);
    printf("frames %d identical\n", FRAMES);
    return 0;
}
