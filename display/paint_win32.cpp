// Frame composition (GDI): draws what the presentation's state says into an
// off-screen frame and copies it to the window in one transfer.
#include <windows.h>

#include "display/display.h"
#include "display/presentation.h"
#include "display/texts.h"

// Paint scratch: exists only during one repaint.
struct PaintScratch {
    HDC windowDc;
    HDC backDc;
    HBITMAP backBitmap;
    HDC logoDcs[4];  // by LogoBitmap index
    PAINTSTRUCT paint;
};

static PaintScratch scratch;

static void DrawTextLine(int32_t x, int32_t y, uint32_t colour, const char* text) {
    SetTextColor(scratch.backDc, colour);
    SetBkColor(scratch.backDc, COLOUR_TEXT_BACKGROUND);
    TextOutA(scratch.backDc, x, y, text, lstrlenA(text));
}

// The title lines (once the first title frame has been shown) and the key help.
static void DrawTitleScreen() {
    if (presentation.titleTextReady == 1) {
        for (const TitleLine& line : titleLines)
            DrawTextLine(presentation.titleBlock.x, line.y, line.colour, line.text);
    }
    for (const KeyHelpPart& part : keyHelp)
        DrawTextLine(part.x, KEY_HELP_Y, part.accent ? AccentColour() : COLOUR_TEXT_BLUE, part.text);
}

static bool UpPressed() { return GetAsyncKeyState(VK_UP) != 0; }
static bool DownPressed() { return GetAsyncKeyState(VK_DOWN) != 0; }

// Where the system has no "Terminal" raster font (Wine has none) the name falls
// back to a scalable face that honours the width 10, and the 60-column lines
// no longer fit the window. Then a fixed-pitch face with 8-pixel cells stands in.
static const int32_t INFO_CELL_WIDTH = 8;
static const int32_t INFO_LINE_HEIGHT = 12;

static bool IsTerminalRasterFont(HDC dc) {
    char face[LF_FACESIZE] = "";
    TEXTMETRICA metrics;
    if (!GetTextFaceA(dc, sizeof face, face) || !GetTextMetricsA(dc, &metrics)) return false;
    bool raster = (metrics.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) == 0;
    return raster && lstrcmpiA(face, "Terminal") == 0 && metrics.tmAveCharWidth == INFO_CELL_WIDTH &&
           metrics.tmHeight == INFO_LINE_HEIGHT;
}

// The stand-in face's cells may be a pixel shorter than 12, so each line goes
// to its own 12-pixel row, as DrawTextA places them in the raster font. Lines
// end in a line feed and a carriage return.
static void DrawInfoLines(int32_t left, int32_t top) {
    const char* line = infoText;
    const char* end = infoText + INFO_TEXT_LENGTH;
    for (int32_t y = top; line < end; y += INFO_LINE_HEIGHT) {
        const char* next = line;
        while (next < end && *next != '\n') next++;
        TextOutA(scratch.backDc, left, y, line, (int)(next - line));
        if (next < end) next++;
        if (next < end && *next == '\r') next++;
        line = next;
    }
}

// The info text from scrollY, unclipped, and the footer, in the Terminal font.
static void DrawInfoScreen() {
    HFONT font = CreateFontA(12, 10, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Terminal");
    HGDIOBJ previousFont = SelectObject(scratch.backDc, font);
    bool terminal = IsTerminalRasterFont(scratch.backDc);
    if (!terminal) {
        SelectObject(scratch.backDc, previousFont);
        DeleteObject(font);
        font = CreateFontA(INFO_LINE_HEIGHT, INFO_CELL_WIDTH, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                           FIXED_PITCH | FF_MODERN, "");
        SelectObject(scratch.backDc, font);
    }
    SetTextColor(scratch.backDc, COLOUR_TEXT_GREEN);
    SetBkColor(scratch.backDc, COLOUR_TEXT_BACKGROUND);
    if (terminal) {
        RECT rect = {INFO_TEXT_LEFT, presentation.scrollY, FRAME_WIDTH, FRAME_HEIGHT};
        DrawTextA(scratch.backDc, infoText, (int)INFO_TEXT_LENGTH, &rect, DT_NOCLIP);
    } else {
        DrawInfoLines(INFO_TEXT_LEFT, presentation.scrollY);
    }
    SetTextColor(scratch.backDc, COLOUR_FOOTER_TEXT);
    SetBkColor(scratch.backDc, COLOUR_FOOTER_BACKGROUND);
    TextOutA(scratch.backDc, INFO_FOOTER_X, INFO_FOOTER_Y, infoFooter, lstrlenA(infoFooter));
    SelectObject(scratch.backDc, previousFont);
    DeleteObject(font);
}

static void SetFramePixel(int32_t x, int32_t y, uint32_t colour) { SetPixel(scratch.backDc, x, y, colour); }

static void DrawLogo(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
    // A logo that failed to load blits nothing.
    if (!presentation.logoBitmaps[bitmap]) return;
    SelectObject(scratch.logoDcs[bitmap], (HGDIOBJ)presentation.logoBitmaps[bitmap]);
    BitBlt(scratch.backDc, x, y, width, height, scratch.logoDcs[bitmap], 0, 0, SRCPAINT);
}

// Black outermost rows and columns, a blue rectangle one pixel inside. LineTo
// leaves out the end point.
static void DrawFrameLines() {
    static const struct { int32_t x0, y0, x1, y1; } black[4] = {
        {0, 0, 500, 0}, {0, 249, 500, 249}, {0, 0, 0, 250}, {499, 0, 499, 250}};
    static const struct { int32_t x0, y0, x1, y1; } blue[4] = {
        {1, 1, 499, 1}, {1, 1, 1, 249}, {1, 248, 499, 248}, {498, 1, 498, 248}};
    HDC dc = scratch.backDc;
    HPEN blackPen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HPEN bluePen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    HGDIOBJ previousPen = SelectObject(dc, blackPen);
    for (const auto& line : black) {
        MoveToEx(dc, line.x0, line.y0, 0);
        LineTo(dc, line.x1, line.y1);
    }
    SelectObject(dc, bluePen);
    for (const auto& line : blue) {
        MoveToEx(dc, line.x0, line.y0, 0);
        LineTo(dc, line.x1, line.y1);
    }
    SelectObject(dc, previousPen);
    DeleteObject(bluePen);
    DeleteObject(blackPen);
}

void PaintFrame(HWND window) {
    scratch.windowDc = BeginPaint(window, &scratch.paint);
    scratch.backDc = CreateCompatibleDC(scratch.windowDc);
    static const int logoDcOrder[4] = {GAME_LOGO_BITMAP, LOGO_A_BITMAP, LOGO_B_BITMAP, LOGO_C_BITMAP};
    for (int logo : logoDcOrder) scratch.logoDcs[logo] = CreateCompatibleDC(scratch.windowDc);
    // Each memory context's own 1 x 1 bitmap, selected back before it is deleted.
    HGDIOBJ logoDefaults[4];
    for (int logo = 0; logo < 4; logo++) logoDefaults[logo] = GetCurrentObject(scratch.logoDcs[logo], OBJ_BITMAP);

    scratch.backBitmap = CreateCompatibleBitmap(scratch.windowDc, FRAME_WIDTH, FRAME_HEIGHT);
    HGDIOBJ backDefault = SelectObject(scratch.backDc, scratch.backBitmap);
    PatBlt(scratch.backDc, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, BLACKNESS);

    FramePainter painter = {DrawTitleScreen, UpPressed, DownPressed, DrawInfoScreen,
                            SetFramePixel,   DrawLogo,  DrawFrameLines};
    ComposeFrame(painter);

    BitBlt(scratch.windowDc, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, scratch.backDc, 0, 0, SRCCOPY);

    static const int releaseOrder[4] = {LOGO_C_BITMAP, GAME_LOGO_BITMAP, LOGO_B_BITMAP, LOGO_A_BITMAP};
    for (int logo : releaseOrder) {
        SelectObject(scratch.logoDcs[logo], logoDefaults[logo]);
        DeleteDC(scratch.logoDcs[logo]);
    }
    SelectObject(scratch.backDc, backDefault);
    DeleteDC(scratch.backDc);
    DeleteObject(scratch.backBitmap);
    EndPaint(window, &scratch.paint);
    scratch = PaintScratch();
}
