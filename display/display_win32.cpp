// Frame composition (GDI). Each frame is first recorded through the painter's
// hooks (what it draws and where) and drawn only when the record differs from
// the last one's. The texts are drawn once into layers and blitted; the stars
// and the frame lines are written into the frame's pixels; only logos that
// reach into the frame are blitted. While the text stays, a frame puts back
// only what the last one's stars and logos covered. The window gets, in one
// transfer, the rectangle that differs from what it shows, with whatever the
// system asked to be painted again.
#include <windows.h>

#include <string.h>

#include "display/display.h"
#include "display/presentation.h"
#include "display/texts.h"

namespace {

// A 32-bit top-down bitmap selected into its own memory context.
struct Layer {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ original;  // the context's own 1 x 1 bitmap, selected back before it is deleted
    uint32_t* pixels;  // 0x00RRGGBB, row after row
    int32_t width, height;
};

// What the text layer holds: the fields the screen's text is drawn from.
struct TextRecord {
    int32_t titleScreen;     // 1 title lines and key help, 0 info text and footer
    int32_t titleTextReady;  // title screen: the title lines are drawn
    int32_t titleX;          // title screen: the title block's left edge
    int32_t greenAccent;     // title screen: the key help's accent
    int32_t scrollY;         // info screen: the top of the info text
};

struct StarDot {
    int32_t x, y;
    uint32_t colour;
};

struct LogoPlace {
    int32_t bitmap, x, y, width, height;
};

// What one frame shows, as its hooks reported it. Compared whole, so it is
// cleared before it is filled.
struct FrameRecord {
    int32_t composed;  // 1 once filled
    TextRecord text;
    int32_t stars;
    StarDot star[2 * STAR_PAIRS];
    int32_t logos;
    LogoPlace logo[LOGO_BITMAPS];
};

// The key help's band, below every title line: title lines and key help are
// drawn apart and put side by side.
const int32_t KEY_HELP_BAND = FRAME_HEIGHT - KEY_HELP_Y;

// Where the system has no "Terminal" raster font (Wine has none) the name falls
// back to a scalable face that honours the width 10, and the 60-column lines
// no longer fit the window. Then a fixed-pitch face with 8-pixel cells stands in.
const int32_t INFO_CELL_WIDTH = 8;
const int32_t INFO_LINE_HEIGHT = 12;

struct Display {
    uint8_t open;
    Layer frame;          // the frame the window shows
    Layer text;           // the frame's text, under stars, logos and frame lines
    Layer titleBlock;     // the ten title lines drawn at x 0, rows 0 to KEY_HELP_Y
    Layer keyHelp[2];     // the key help band, by greenAccent
    HDC logoDcs[LOGO_BITMAPS];
    HGDIOBJ logoDefaults[LOGO_BITMAPS];
    HFONT infoFont;
    uint8_t infoTerminal;  // 1: infoFont is the Terminal raster font, drawn with DrawTextA
    TextRecord textShown;  // what the text layer holds
    uint8_t textDrawn;
    FrameRecord shown;     // what the frame holds
    FrameRecord next;      // filled by the hooks
    RECT changed;          // the part of the frame that may differ from what the window shows
    uint8_t windowFramed;  // 1 once a repaint of the whole window has copied a frame to it
    uint8_t requested;     // 1: the repaint timer has asked for the coming repaint
    uint8_t exposed;       // 1: the system had asked for a repaint before the timer did
    uint8_t erased;        // 1: the background was erased since the last repaint
};

Display display;

// ---- recording hooks ----

bool upHeld, downHeld;

void RecordTitleScreen() {
    display.next.text.titleScreen = 1;
    display.next.text.titleTextReady = presentation.titleTextReady == 1;
    display.next.text.titleX = presentation.titleBlock.x;
    display.next.text.greenAccent = presentation.greenAccent == 1;
}

void RecordInfoScreen() { display.next.text.scrollY = presentation.scrollY; }

bool UpHeld() { return upHeld; }
bool DownHeld() { return downHeld; }

void RecordPixel(int32_t x, int32_t y, uint32_t colour) {
    if (display.next.stars < 2 * STAR_PAIRS) display.next.star[display.next.stars++] = {x, y, colour};
}

void RecordLogo(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (display.next.logos < LOGO_BITMAPS) display.next.logo[display.next.logos++] = {bitmap, x, y, width, height};
}

void ComposeNext(bool up, bool down) {
    memset(&display.next, 0, sizeof display.next);
    upHeld = up;
    downHeld = down;
    FramePainter recorder = {RecordTitleScreen, UpHeld, DownHeld, RecordInfoScreen, RecordPixel, RecordLogo, 0};
    ComposeFrame(recorder);
    display.next.composed = 1;
}

// ---- layers ----

bool OpenLayer(Layer& layer, HDC reference, int32_t width, int32_t height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = 0;
    layer.dc = CreateCompatibleDC(reference);
    layer.bitmap = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, 0, 0);
    if (!layer.dc || !layer.bitmap) return false;
    layer.original = SelectObject(layer.dc, layer.bitmap);
    layer.pixels = (uint32_t*)bits;
    layer.width = width;
    layer.height = height;
    PatBlt(layer.dc, 0, 0, width, height, BLACKNESS);
    return true;
}

void CloseLayer(Layer& layer) {
    if (layer.dc) {
        if (layer.original) SelectObject(layer.dc, layer.original);
        DeleteDC(layer.dc);
    }
    if (layer.bitmap) DeleteObject(layer.bitmap);
    layer = Layer();
}

void DrawTextLine(HDC dc, int32_t x, int32_t y, uint32_t colour, const char* text) {
    SetTextColor(dc, colour);
    SetBkColor(dc, COLOUR_TEXT_BACKGROUND);
    TextOutA(dc, x, y, text, lstrlenA(text));
}

// The title block is as wide as its longest line in the context's own font.
int32_t TitleBlockWidth(HDC dc) {
    int32_t width = 1;
    for (const TitleLine& line : titleLines) {
        SIZE size;
        if (GetTextExtentPoint32A(dc, line.text, lstrlenA(line.text), &size) && size.cx > width) width = size.cx;
    }
    return width;
}

bool IsTerminalRasterFont(HDC dc) {
    char face[LF_FACESIZE] = "";
    TEXTMETRICA metrics;
    if (!GetTextFaceA(dc, sizeof face, face) || !GetTextMetricsA(dc, &metrics)) return false;
    bool raster = (metrics.tmPitchAndFamily & (TMPF_VECTOR | TMPF_TRUETYPE)) == 0;
    return raster && lstrcmpiA(face, "Terminal") == 0 && metrics.tmAveCharWidth == INFO_CELL_WIDTH &&
           metrics.tmHeight == INFO_LINE_HEIGHT;
}

void ChooseInfoFont(HDC dc) {
    display.infoFont = CreateFontA(12, 10, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Terminal");
    HGDIOBJ previous = SelectObject(dc, display.infoFont);
    display.infoTerminal = IsTerminalRasterFont(dc);
    SelectObject(dc, previous);
    if (!display.infoTerminal) {
        DeleteObject(display.infoFont);
        display.infoFont = CreateFontA(INFO_LINE_HEIGHT, INFO_CELL_WIDTH, 0, 0, 0, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                                       FIXED_PITCH | FF_MODERN, "");
    }
}

bool OpenDisplay(HWND window) {
    HDC windowDc = GetDC(window);
    bool opened = OpenLayer(display.frame, windowDc, FRAME_WIDTH, FRAME_HEIGHT) &&
                  OpenLayer(display.text, windowDc, FRAME_WIDTH, FRAME_HEIGHT);
    if (opened) {
        opened = OpenLayer(display.titleBlock, windowDc, TitleBlockWidth(display.text.dc), KEY_HELP_Y) &&
                 OpenLayer(display.keyHelp[0], windowDc, FRAME_WIDTH, KEY_HELP_BAND) &&
                 OpenLayer(display.keyHelp[1], windowDc, FRAME_WIDTH, KEY_HELP_BAND);
    }
    for (int logo = 0; opened && logo < LOGO_BITMAPS; logo++) {
        display.logoDcs[logo] = CreateCompatibleDC(windowDc);
        display.logoDefaults[logo] = GetCurrentObject(display.logoDcs[logo], OBJ_BITMAP);
        if (presentation.logoBitmaps[logo])
            SelectObject(display.logoDcs[logo], (HGDIOBJ)presentation.logoBitmaps[logo]);
    }
    if (opened) ChooseInfoFont(display.text.dc);
    ReleaseDC(window, windowDc);
    if (!opened) {
        CloseDisplay();
        return false;
    }
    // The texts that never change, each drawn once as a frame would draw it.
    for (const TitleLine& line : titleLines) DrawTextLine(display.titleBlock.dc, 0, line.y, line.colour, line.text);
    for (int accent = 0; accent < 2; accent++) {
        for (const KeyHelpPart& part : keyHelp) {
            uint32_t colour = !part.accent ? COLOUR_TEXT_BLUE : accent ? COLOUR_TEXT_GREEN : COLOUR_TEXT_YELLOW;
            DrawTextLine(display.keyHelp[accent].dc, part.x, 0, colour, part.text);
        }
    }
    display.open = 1;
    return true;
}

// ---- drawing ----

// The stand-in face's cells may be a pixel shorter than 12, so each line goes
// to its own 12-pixel row, as DrawTextA places them in the raster font. Lines
// end in a line feed and a carriage return; those wholly above or below the
// frame are skipped.
void DrawInfoLines(HDC dc, int32_t left, int32_t top) {
    const char* line = infoText;
    const char* end = infoText + INFO_TEXT_LENGTH;
    for (int32_t y = top; line < end && y < FRAME_HEIGHT; y += INFO_LINE_HEIGHT) {
        const char* next = line;
        while (next < end && *next != '\n') next++;
        if (y > -2 * INFO_LINE_HEIGHT) TextOutA(dc, left, y, line, (int)(next - line));
        if (next < end) next++;
        if (next < end && *next == '\r') next++;
        line = next;
    }
}

// The info text from scrollY, unclipped, and the footer.
void DrawInfoScreen(HDC dc, int32_t scrollY) {
    HGDIOBJ previousFont = SelectObject(dc, display.infoFont);
    SetTextColor(dc, COLOUR_TEXT_GREEN);
    SetBkColor(dc, COLOUR_TEXT_BACKGROUND);
    if (display.infoTerminal) {
        RECT rect = {INFO_TEXT_LEFT, scrollY, FRAME_WIDTH, FRAME_HEIGHT};
        DrawTextA(dc, infoText, (int)INFO_TEXT_LENGTH, &rect, DT_NOCLIP);
    } else {
        DrawInfoLines(dc, INFO_TEXT_LEFT, scrollY);
    }
    SetTextColor(dc, COLOUR_FOOTER_TEXT);
    SetBkColor(dc, COLOUR_FOOTER_BACKGROUND);
    TextOutA(dc, INFO_FOOTER_X, INFO_FOOTER_Y, infoFooter, lstrlenA(infoFooter));
    SelectObject(dc, previousFont);
}

// The text layer as a frame of today's order draws it onto black: the title
// lines (whose rows end above the key help) beside the key help, or the info
// text and footer.
void DrawTextLayer(const TextRecord& text) {
    HDC dc = display.text.dc;
    if (text.titleScreen) {
        PatBlt(dc, 0, 0, FRAME_WIDTH, KEY_HELP_Y, BLACKNESS);
        if (text.titleTextReady)
            BitBlt(dc, text.titleX, 0, display.titleBlock.width, KEY_HELP_Y, display.titleBlock.dc, 0, 0, SRCCOPY);
        BitBlt(dc, 0, KEY_HELP_Y, FRAME_WIDTH, KEY_HELP_BAND, display.keyHelp[text.greenAccent].dc, 0, 0, SRCCOPY);
    } else {
        PatBlt(dc, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, BLACKNESS);
        DrawInfoScreen(dc, text.scrollY);
    }
    display.textShown = text;
    display.textDrawn = 1;
}

// A colour 0x00BBGGRR as the pixel 0x00RRGGBB of a 32-bit bitmap.
uint32_t PixelOf(uint32_t colour) {
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// Black outermost rows and columns, a blue rectangle one pixel inside, as the
// two rings of lines a pen draws.
void DrawFrameLines(uint32_t* pixels) {
    const uint32_t black = PixelOf(ColourRgb(0, 0, 0)), blue = PixelOf(ColourRgb(0, 0, 255));
    uint32_t* bottom = pixels + (FRAME_HEIGHT - 1) * FRAME_WIDTH;
    for (int32_t x = 0; x < FRAME_WIDTH; x++) {
        pixels[x] = bottom[x] = black;
        if (x >= 1 && x < FRAME_WIDTH - 1) pixels[FRAME_WIDTH + x] = bottom[x - FRAME_WIDTH] = blue;
    }
    for (int32_t y = 0; y < FRAME_HEIGHT; y++) {
        uint32_t* row = pixels + y * FRAME_WIDTH;
        row[0] = row[FRAME_WIDTH - 1] = black;
        if (y >= 1 && y < FRAME_HEIGHT - 1) row[1] = row[FRAME_WIDTH - 2] = blue;
    }
}

// Adds the pixels from (left, top) to before (right, bottom), as far as they
// lie in the frame, to what the window is yet to get.
void MarkChanged(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    RECT part = {left < 0 ? 0 : left, top < 0 ? 0 : top, right > FRAME_WIDTH ? FRAME_WIDTH : right,
                 bottom > FRAME_HEIGHT ? FRAME_HEIGHT : bottom};
    if (part.left < part.right && part.top < part.bottom) UnionRect(&display.changed, &display.changed, &part);
}

bool InFrame(const StarDot& star) {
    return star.x >= 0 && star.x < FRAME_WIDTH && star.y >= 0 && star.y < FRAME_HEIGHT;
}

// A logo that failed to load blits nothing, nor does one outside the frame.
bool LogoDrawn(const LogoPlace& logo) {
    return presentation.logoBitmaps[logo.bitmap] && logo.x < FRAME_WIDTH && logo.x + logo.width > 0;
}

// Puts the text layer's pixels back where the shown frame has its stars and logos.
void RestoreText(const FrameRecord& frame) {
    uint32_t* pixels = display.frame.pixels;
    const uint32_t* text = display.text.pixels;
    for (int32_t i = 0; i < frame.stars; i++) {
        const StarDot& star = frame.star[i];
        if (!InFrame(star)) continue;
        int32_t at = star.y * FRAME_WIDTH + star.x;
        pixels[at] = text[at];
        MarkChanged(star.x, star.y, star.x + 1, star.y + 1);
    }
    for (int32_t i = 0; i < frame.logos; i++) {
        const LogoPlace& logo = frame.logo[i];
        if (!LogoDrawn(logo)) continue;
        int32_t left = logo.x < 0 ? 0 : logo.x, right = logo.x + logo.width;
        int32_t top = logo.y < 0 ? 0 : logo.y, bottom = logo.y + logo.height;
        if (right > FRAME_WIDTH) right = FRAME_WIDTH;
        if (bottom > FRAME_HEIGHT) bottom = FRAME_HEIGHT;
        for (int32_t y = top; y < bottom; y++)
            memcpy(pixels + y * FRAME_WIDTH + left, text + y * FRAME_WIDTH + left, sizeof(uint32_t) * (right - left));
        MarkChanged(left, top, right, bottom);
    }
}

// Draws the frame display.next records, in the frame's order: text, stars, logos, frame lines.
void DrawFrame() {
    const FrameRecord& frame = display.next;
    bool textChanged = !display.textDrawn || memcmp(&frame.text, &display.textShown, sizeof frame.text) != 0;
    if (textChanged) DrawTextLayer(frame.text);
    GdiFlush();
    uint32_t* pixels = display.frame.pixels;
    if (textChanged || !display.shown.composed) {
        memcpy(pixels, display.text.pixels, sizeof(uint32_t) * FRAME_WIDTH * FRAME_HEIGHT);
        MarkChanged(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    } else {
        RestoreText(display.shown);
    }
    for (int32_t i = 0; i < frame.stars; i++) {
        const StarDot& star = frame.star[i];
        if (!InFrame(star)) continue;
        pixels[star.y * FRAME_WIDTH + star.x] = PixelOf(star.colour);
        MarkChanged(star.x, star.y, star.x + 1, star.y + 1);
    }
    bool blitted = false;
    for (int32_t i = 0; i < frame.logos; i++) {
        const LogoPlace& logo = frame.logo[i];
        if (!LogoDrawn(logo)) continue;
        BitBlt(display.frame.dc, logo.x, logo.y, logo.width, logo.height, display.logoDcs[logo.bitmap], 0, 0,
               SRCPAINT);
        MarkChanged(logo.x, logo.y, logo.x + logo.width, logo.y + logo.height);
        blitted = true;
    }
    if (blitted) GdiFlush();
    // The restored pixels may have covered the lines; they are the same in every frame.
    DrawFrameLines(pixels);
    display.shown = frame;
}

}  // namespace

void StepFrame(HWND window, bool upPressed, bool downPressed) {
    if (!display.open && !OpenDisplay(window)) return;
    ComposeNext(upPressed, downPressed);
    if (display.shown.composed && memcmp(&display.next, &display.shown, sizeof display.next) == 0) return;
    DrawFrame();
}

void NoteRepaintRequest(HWND window) {
    // A request that brought no repaint leaves the window's picture unknown.
    if (display.requested) display.windowFramed = 0;
    // Asked before the request, which would cover it: once merged with it, the
    // system's part can no longer be told apart.
    RECT pending;
    if (GetUpdateRect(window, &pending, FALSE)) display.exposed = 1;
    // Hidden or minimized, the window has nothing to repaint; the system asks
    // for all of it when it shows it again.
    display.requested = IsWindowVisible(window) && !IsIconic(window);
}

void NoteErase() { display.erased = 1; }

void PaintFrame(HWND window, bool upPressed, bool downPressed) {
    PAINTSTRUCT paint;
    HDC windowDc = BeginPaint(window, &paint);
    StepFrame(window, upPressed, downPressed);
    if (display.shown.composed) {
        // The window shows the frame as far as it was copied, except where the
        // system asked for a repaint. Alone, that is the update region, and the
        // paint reaches no further: what changed elsewhere waits for the
        // timer's repaint of the whole window. Merged with the timer's request
        // the system's part is no longer known, and its background may have
        // been erased all over the window: the whole frame goes.
        RECT copy = display.changed;
        if (!display.windowFramed || (display.requested && display.exposed) || display.erased)
            copy = {0, 0, FRAME_WIDTH, FRAME_HEIGHT};
        else if (!display.requested)
            UnionRect(&copy, &copy, &paint.rcPaint);
        if (copy.left < copy.right && copy.top < copy.bottom)
            BitBlt(windowDc, copy.left, copy.top, copy.right - copy.left, copy.bottom - copy.top, display.frame.dc,
                   copy.left, copy.top, SRCCOPY);
        if (display.requested) {
            SetRectEmpty(&display.changed);
            display.windowFramed = 1;
        }
    }
    display.requested = 0;
    display.exposed = 0;
    display.erased = 0;
    EndPaint(window, &paint);
}

void CloseDisplay() {
    for (int logo = 0; logo < LOGO_BITMAPS; logo++) {
        if (!display.logoDcs[logo]) continue;
        SelectObject(display.logoDcs[logo], display.logoDefaults[logo]);
        DeleteDC(display.logoDcs[logo]);
    }
    CloseLayer(display.frame);
    CloseLayer(display.text);
    CloseLayer(display.titleBlock);
    CloseLayer(display.keyHelp[0]);
    CloseLayer(display.keyHelp[1]);
    if (display.infoFont) DeleteObject(display.infoFont);
    memset(&display, 0, sizeof display);
}

bool ReadFrame(uint32_t* pixels) {
    if (!display.shown.composed) return false;
    GdiFlush();
    memcpy(pixels, display.frame.pixels, sizeof(uint32_t) * FRAME_WIDTH * FRAME_HEIGHT);
    return true;
}
