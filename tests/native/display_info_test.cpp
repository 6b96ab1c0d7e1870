// The info screen's scroll, the info text's shape and the title screen's texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "display/info_screen.h"
#include "display/presentation.h"
#include "display/starfield.h"
#include "display/texts.h"

namespace {

// The painter's key hooks take no argument, so the pretended key state has to live at file scope,
// where a test sets it and the next ComposeFrame call reads it through Up and Down.
bool upHeld, downHeld;
bool Up() { return upHeld; }
bool Down() { return downHeld; }
// With only the key hooks filled in, a frame runs its scroll logic and draws nothing.
const FramePainter keysOnly = {nullptr, Up, Down, nullptr, nullptr, nullptr, nullptr};

class InfoScreenTest : public ::testing::Test {
protected:
    // The presentation and the random generator are globals that outlive a test. The key flags are
    // not part of either, so they are cleared by hand; a flag left true would scroll the next
    // test's first frame.
    void SetUp() override {
        ResetPresentation();
        ResetRandom();
        upHeld = downHeld = false;
    }
};

// From the start position 6, steps of 2 reach 246 after 120 frames. The next frame does not go on
// to 248 but jumps to -2710, and the one after that already steps normally again.
TEST_F(InfoScreenTest, HoldingUpFromTheStartWrapsAfter246) {
    presentation.titleScreen = 0;
    upHeld = true;
    ASSERT_EQ(presentation.scrollY, 6);
    for (int32_t expected = 8; expected <= 246; expected += 2) {
        ComposeFrame(keysOnly);
        ASSERT_EQ(presentation.scrollY, expected);
    }
    ComposeFrame(keysOnly);
    EXPECT_EQ(presentation.scrollY, -2710);
    ComposeFrame(keysOnly);
    EXPECT_EQ(presentation.scrollY, -2708);
}

// Calls the scroll step directly, without a frame around it, so start positions that steps of 2
// from 6 never reach, such as 245 and -2709, can be tried as well.
TEST_F(InfoScreenTest, ScrollSteps) {
    struct Case {
        int32_t from;
        bool up, down;
        int32_t to;
    };
    // Up steps while the position is below 245 and otherwise jumps to -2710; down steps while it
    // is above -2708 and otherwise jumps to 247. With both keys held, up is applied first and down
    // works on its result: 246 goes to -2710 and from there to 247. The opposite order would give
    // 246, 244, 246, so that row pins the order.
    const Case cases[] = {
        {6, false, false, 6},        {6, true, false, 8},         {6, false, true, 4},
        {244, true, false, 246},     {245, true, false, -2710},   {246, true, false, -2710},
        {-2708, false, true, 247},   {-2709, false, true, 247},   {-2706, false, true, -2708},
        {6, true, true, 6},          {246, true, true, 247},      {-2708, true, true, -2708},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " up " << c.up << " down " << c.down);
        presentation.scrollY = c.from;
        ScrollInfoScreen(c.up, c.down);
        EXPECT_EQ(presentation.scrollY, c.to);
    }
}

// The up key stays held across the first two screen switches, so the position may change in the
// single info screen frame only, from 6 to 8.
TEST_F(InfoScreenTest, KeysDoNotScrollTheTitleScreen) {
    upHeld = true;
    for (int i = 0; i < 10; i++) ComposeFrame(keysOnly);
    EXPECT_EQ(presentation.scrollY, 6);
    presentation.titleScreen = 0;
    ComposeFrame(keysOnly);
    EXPECT_EQ(presentation.scrollY, 8);
    presentation.titleScreen = 1;
    ComposeFrame(keysOnly);
    presentation.titleScreen = 0;
    // Released before the last frame, so that a position other than 8 can come only from the
    // switch and not from another scroll step.
    upHeld = false;
    ComposeFrame(keysOnly);
    EXPECT_EQ(presentation.scrollY, 8) << "the position survives screen switches";
}

// Splits the info text at each LF and expects a CR right behind it. A broken line end is not
// reported here but written into the line itself, which makes the line longer than 60 characters
// and so fails the length check with the marker visible in the trace.
std::vector<std::string> InfoLines() {
    std::vector<std::string> lines;
    const char* text = infoText;
    const char* end = infoText + strlen(infoText);
    // A text that ends in LF CR leaves the loop exactly at its end, so no empty last line is
    // added.
    while (text < end) {
        const char* lf = strchr(text, '\n');
        if (!lf) {
            lines.push_back(std::string(text, end) + "<unterminated>");
            break;
        }
        lines.push_back(std::string(text, lf));
        text = lf + 1;
        // After a final LF this reads the terminating zero, which counts as a missing CR. Without
        // a CR nothing is skipped, so the character stays as the start of the next line.
        if (*text != '\r') {
            lines.back() += "<no CR>";
            continue;
        }
        text++;
    }
    return lines;
}

TEST(InfoTextTest, FramedLinesOfSixtyCharactersEndedByLfCr) {
    EXPECT_EQ(strlen(infoText), INFO_TEXT_LENGTH);
    // 226 lines of 60 characters plus two for the line end: 226 * 62 = 14012.
    EXPECT_EQ(INFO_TEXT_LENGTH, 14012u);
    std::vector<std::string> lines = InfoLines();
    ASSERT_EQ(lines.size(), 226u);
    const std::string corners = "++" + std::string(56, '=') + "++";
    EXPECT_EQ(lines.front(), corners);
    EXPECT_EQ(lines.back(), corners);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(::testing::Message() << "line " << i + 1 << ": " << lines[i]);
        // Must stop the test on failure: front, back and substr below rely on a line of full
        // length.
        ASSERT_EQ(lines[i].size(), 60u);
        for (char c : lines[i]) ASSERT_TRUE(c >= 32 && c < 127);
        // The two corner rows were compared whole above, and they begin with '+', not with the '|'
        // asked for below.
        if (i == 0 || i + 1 == lines.size()) continue;
        EXPECT_EQ(lines[i].front(), '|');
        EXPECT_EQ(lines[i].back(), '|');
        std::string inner = lines[i].substr(1, 58);
        // A divider, a blank line, text after "| ", or centred text.
        bool divider = inner.find_first_not_of('=') == std::string::npos;
        bool blank = inner.find_first_not_of(' ') == std::string::npos;
        bool leftAligned = inner[0] == ' ' && inner[1] != ' ';
        // Both fillers are skipped, so a banner padded with '=' counts as centred just like one
        // padded with spaces. Text of 19 characters in the 58 leaves 39, split 19 and 20, hence
        // the allowed difference of 1.
        size_t lead = inner.find_first_not_of(" =");
        size_t trail = inner.size() - 1 - inner.find_last_not_of(" =");
        // The counts are unsigned, so the smaller is taken from the larger. A line of filler alone
        // has no lead and is ruled out first, before its trail matters.
        bool centred = lead != std::string::npos && (lead > trail ? lead - trail : trail - lead) <= 1;
        EXPECT_TRUE(divider || blank || leftAligned || centred);
    }
}

TEST(InfoTextTest, SectionsInOrder) {
    std::vector<std::string> lines = InfoLines();
    const char* const headings[] = {
        "<<<<< TRAiNERS >>>>>", "<<<<< PRESENTS >>>>>", "| GAME : ", "| VERSiON : 1.1.21.7860 ORiGiNAL STEAM/RETAiL",
        "| TRAiNER OPTiONS : PLUS 15", "| RELEASE DATE : 3/28/2013", "| AUTHOR : Zeq", "| ENGiNE : ",
        "| AUTHOR NOTES :", "| RELEASE NOTES :", "| TRAiNER CHANGELOG :", "| iMPORTANT NOTE:",
        "| TRAiNER OPTiONS :", "F1 = ACTiVATES THE TRAiNER", "ACTiVATE THiS TRAiNER iN THE MAiN MENU",
        "| TRAiNER NOTES :", "| HOW TO USE A TRAiNER :", "| REQUiREMENTS :", "| OPERATiNG SYSTEMS :",
        "| TiPS :", "| LAPTOP USERS :", "SPECiAL THANKS GO OUT TO :", "<<< THANKS >>>",
    };
    // The search position carries over from heading to heading, which is what checks the order.
    size_t at = 0;
    for (const char* heading : headings) {
        while (at < lines.size() && lines[at].find(heading) == std::string::npos) at++;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << heading;
        // Steps past the matched line so that one line cannot serve two headings. The "PLUS 15"
        // line also contains the later, shorter "| TRAiNER OPTiONS :", which must be found on a
        // line of its own.
        at++;
    }
    // The closing line stands just above the bottom frame row (after one blank line).
    EXPECT_NE(lines[lines.size() - 3].find("<<< THANKS >>>"), std::string::npos);
    // Ten banner lines of art between the top row and the first banner row.
    EXPECT_NE(lines[11].find("<<<<< TRAiNERS >>>>>"), std::string::npos);
    EXPECT_NE(lines[12].find("<<<<< PRESENTS >>>>>"), std::string::npos);
}

TEST(InfoTextTest, FifteenNumberedOptionsOnTheirKeys) {
    std::vector<std::string> lines = InfoLines();
    std::vector<std::string> keys;
    for (int n = 1; n <= 15; n++) {
        // The dot and space after the number keep option 1 from matching the lines of options 10
        // to 15.
        std::string prefix = "| " + std::to_string(n) + ". ";
        int found = 0;
        for (const std::string& line : lines) {
            // The prefix must stand at the line start, and the " = " tells an option from other
            // numbered lines.
            if (line.compare(0, prefix.size(), prefix) != 0 || line.find(" = ") == std::string::npos) continue;
            found++;
            keys.push_back(line.substr(prefix.size(), line.find(" = ") - prefix.size()));
        }
        EXPECT_EQ(found, 1) << "option " << n;
    }
    // Keypad 1 to 9, * and / and F2 are all bound.
    const char* const bound[] = {"NUMPAD 1", "NUMPAD 2", "NUMPAD 3", "NUMPAD 4", "NUMPAD 5", "NUMPAD 6",
                                 "NUMPAD 7", "NUMPAD 8", "NUMPAD 9", "NUMPAD *", "NUMPAD /", "F2"};
    for (const char* key : bound) {
        bool used = false;
        // Looks for the name inside the entry, so an entry may hold more than the bare key name.
        for (const std::string& k : keys) used = used || k.find(key) != std::string::npos;
        EXPECT_TRUE(used) << key;
    }
}

TEST(TitleTextTest, LinesRowsColoursAndCounts) {
    // The rows are 15 apart except the last, which stands 16 below its neighbour.
    const int32_t rows[TITLE_LINES] = {45, 60, 75, 90, 105, 120, 135, 150, 165, 181};
    const std::string equals(39, '=');
    for (int i = 0; i < TITLE_LINES; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(titleLines[i].y, rows[i]);
        EXPECT_EQ(titleLines[i].colour, i % 2 ? COLOUR_TEXT_BLUE : COLOUR_TEXT_GREEN);
        if (i % 2) {
            EXPECT_EQ(titleLines[i].text, equals);
        }
    }
    // A credit line is a head, a run of dots and a tail, adding up to a fixed length: 7 + 49 + 7 =
    // 63 for the options line. A null tail leaves the rest of the line to the separate checks
    // below.
    struct Credit {
        int line;
        const char* head;
        const char* tail;
        size_t length;
    };
    const Credit credits[] = {{2, "OPTiONS", "PLUS 15", 63},
                              {4, "AUTHOR", "Zeq", 66},
                              {6, "CHiPTUNE", "Maplewhistle9", 60},
                              {8, "ENGiNE", nullptr, 50}};
    for (const Credit& c : credits) {
        std::string text = titleLines[c.line].text;
        SCOPED_TRACE(text);
        EXPECT_EQ(text.size(), c.length);
        ASSERT_EQ(text.compare(0, strlen(c.head), c.head), 0);
        size_t dotsEnd = text.find_first_not_of('.', strlen(c.head));
        // Guards the substr below, which throws when the line holds nothing but dots after its
        // head.
        ASSERT_NE(dotsEnd, std::string::npos);
        if (c.tail) {
            EXPECT_EQ(text.substr(dotsEnd), c.tail);
        }
    }
    std::string engine = titleLines[8].text;
    // The engine line splits into 6 characters of head, 17 dots and 27 of credit, 50 in all. The
    // check that the credit does not start with a dot makes the 17 exact.
    EXPECT_EQ(engine.substr(6, 17), std::string(17, '.'));
    std::string credit = engine.substr(23);
    EXPECT_EQ(credit.size(), 27u);
    EXPECT_NE(credit[0], '.');
    EXPECT_NE(credit.find("C++"), std::string::npos);
    EXPECT_NE(credit.find("Zeq"), std::string::npos);
    EXPECT_EQ(std::string(titleLines[0].text), " VERSiON 1.1.21.7860 ORiGiNAL STEAM/RETAiL");
}

TEST(TitleTextTest, KeyHelpColumnsAndAccent) {
    // Each part is an x position, an accent flag and a text; key names in plain colour alternate
    // with their effects in the accent colour.
    const KeyHelpPart expected[KEY_HELP_PARTS] = {{7, 0, "DEL KEY ="},   {84, 1, "XOUT"},
                                                  {135, 0, "iNSERT KEY ="}, {234, 1, "CHiPTUNE ON/OFF"},
                                                  {371, 0, "HOME KEY ="},  {461, 1, "iNFO"}};
    for (int i = 0; i < KEY_HELP_PARTS; i++) {
        EXPECT_EQ(keyHelp[i].x, expected[i].x);
        EXPECT_EQ(keyHelp[i].accent, expected[i].accent);
        EXPECT_STREQ(keyHelp[i].text, expected[i].text);
    }
    ResetPresentation();
    EXPECT_EQ(AccentColour(), ColourRgb(0, 155, 0));
    presentation.greenAccent = 0;
    EXPECT_EQ(AccentColour(), ColourRgb(245, 235, 145));
    EXPECT_EQ(strlen(infoFooter), 50u);
    EXPECT_EQ(std::string(infoFooter), " USE UP/DOWN ARROWS TO SCROLL     HOME/TO GO BACK ");
}

// Every colour the screens hand to GDI, in its 0x00BBGGRR layout.
TEST(DisplayColourTest, ColoursInTheSystemLayout) {
    struct Case {
        const char* name;
        uint32_t colour, expected;
    };
    // Red sits in the lowest byte: 245, 235, 145 is F5, EB, 91 in hex and is stored as 0x91EBF5.
    // The expected values are written as literals so that a swap of red and blue in the colour
    // helper cannot hide.
    const Case cases[] = {
        {"text green (0, 155, 0)", COLOUR_TEXT_GREEN, 0x009B00},
        {"text blue (0, 0, 255)", COLOUR_TEXT_BLUE, 0xFF0000},
        {"text pale yellow (245, 235, 145)", COLOUR_TEXT_YELLOW, 0x91EBF5},
        {"text background (1, 0, 0)", COLOUR_TEXT_BACKGROUND, 0x000001},
        {"footer text (0, 0, 0)", COLOUR_FOOTER_TEXT, 0x000000},
        {"footer background (0, 0, 255)", COLOUR_FOOTER_BACKGROUND, 0xFF0000},
        {"first star (0, 0, 255)", COLOUR_STAR_FIRST, 0xFF0000},
        {"second star green (0, 255, 0)", COLOUR_STAR_GREEN, 0x00FF00},
        {"second star pale yellow (245, 235, 145)", COLOUR_STAR_YELLOW, 0x91EBF5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.colour, c.expected) << c.name;
}

}  // namespace
