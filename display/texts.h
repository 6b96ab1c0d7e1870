// The display's texts and their places: title lines, key help, info text, footer.
#ifndef ORVALIS_TEXTS_H
#define ORVALIS_TEXTS_H

#include <stddef.h>
#include <stdint.h>

#include "display/presentation.h"

const uint32_t COLOUR_TEXT_GREEN = ColourRgb(0, 155, 0);
const uint32_t COLOUR_TEXT_BLUE = ColourRgb(0, 0, 255);
const uint32_t COLOUR_TEXT_YELLOW = ColourRgb(245, 235, 145);
const uint32_t COLOUR_TEXT_BACKGROUND = ColourRgb(1, 0, 0);  // near black, behind all text
const uint32_t COLOUR_FOOTER_TEXT = ColourRgb(0, 0, 0);
const uint32_t COLOUR_FOOTER_BACKGROUND = ColourRgb(0, 0, 255);

struct TitleLine {
    int32_t y;
    uint32_t colour;
    const char* text;
};

// The title block's ten lines, top to bottom, drawn at x = titleBlock.x.
const int TITLE_LINES = 10;
extern const TitleLine titleLines[TITLE_LINES];

struct KeyHelpPart {
    int32_t x;
    uint8_t accent;  // 1: the accent colour (green or pale yellow); 0: blue
    const char* text;
};

// The key-help row, left to right, at y 228.
const int32_t KEY_HELP_Y = 228;
const int KEY_HELP_PARTS = 6;
extern const KeyHelpPart keyHelp[KEY_HELP_PARTS];

// The key-help accent colour for the current greenAccent.
uint32_t AccentColour();

// The info text: 226 framed lines of 60 characters, each ended by LF CR.
const int INFO_TEXT_LINES = 226;
const int INFO_LINE_WIDTH = 60;
const size_t INFO_TEXT_LENGTH = 14012;  // bytes before the terminating zero
extern const char infoText[INFO_TEXT_LENGTH + 1];

const int32_t INFO_TEXT_LEFT = 10;
const int32_t INFO_FOOTER_X = 50;
const int32_t INFO_FOOTER_Y = 238;
extern const char infoFooter[];

#endif
