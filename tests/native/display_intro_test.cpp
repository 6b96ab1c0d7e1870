// The intro sequence and the order of one frame, stepped natively through
// ComposeFrame with recording drawing hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/presentation.h"
#include "display/starfield.h"

namespace {

struct LogoBlit {
    int bitmap;
    int32_t x, y, width, height;
};

// What the hooks saw during the last frame.
struct FrameRecord {
    std::vector<std::string> calls;
    int titleDraws = 0;
    uint8_t titleTextReadyAtDraw = 0;
    int32_t titleXAtDraw = 0;
    std::vector<LogoBlit> blits;
    int pixels = 0;
};
FrameRecord record;

void RecordTitle() {
    record.calls.push_back("title");
    record.titleDraws++;
    record.titleTextReadyAtDraw = presentation.titleTextReady;
    record.titleXAtDraw = presentation.titleBlock.x;
}
void RecordInfo() { record.calls.push_back("info"); }
void RecordPixel(int32_t, int32_t, uint32_t) {
    if (record.pixels++ == 0) record.calls.push_back("stars");
}
void RecordLogo(int bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
    record.calls.push_back("logo");
    record.blits.push_back({bitmap, x, y, width, height});
}
void RecordFrameLines() { record.calls.push_back("lines"); }

const FramePainter recorder = {RecordTitle, nullptr, nullptr, RecordInfo, RecordPixel, RecordLogo, RecordFrameLines};

void Frame() {
    record = FrameRecord();
    ComposeFrame(recorder);
}

class IntroTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPresentation();
        ResetRandom();
    }
};

SlideItem* const items[5] = {&presentation.logoA, &presentation.logoB, &presentation.gameLogo, &presentation.logoC,
                             &presentation.titleBlock};
const char* const itemNames[5] = {"logoA", "logoB", "gameLogo", "logoC", "titleBlock"};

// Turns the change of one frame into events: "logoB stop", "logoA exit", "holdLogos end".
std::vector<std::string> Events(const Presentation& before, const Presentation& after) {
    std::vector<std::string> events;
    const SlideItem* was[5] = {&before.logoA, &before.logoB, &before.gameLogo, &before.logoC, &before.titleBlock};
    for (int i = 0; i < 5; i++) {
        if (was[i]->moving && !items[i]->moving)
            events.push_back(std::string(itemNames[i]) + (items[i]->x == 500 ? " exit" : " stop"));
    }
    if (before.holdLogos && !after.holdLogos) events.push_back("holdLogos end");
    if (before.holdTitle && !after.holdTitle) events.push_back("holdTitle end");
    return events;
}

TEST_F(IntroTest, FirstFrameDrawsKeyHelpOnlyInTheFrameOrder) {
    Frame();
    EXPECT_EQ(record.titleDraws, 1);
    EXPECT_EQ(record.titleTextReadyAtDraw, 0) << "the first frame must not draw the title lines";
    EXPECT_EQ(presentation.titleTextReady, 1);
    std::vector<std::string> order = {"title", "stars", "logo", "logo", "logo", "logo", "lines"};
    EXPECT_EQ(record.calls, order);
    // Logo A has taken its first step; the others are still parked outside.
    const LogoBlit expected[4] = {{LOGO_A_BITMAP, 499, 10, 272, 30},
                                  {LOGO_B_BITMAP, 500, 52, 184, 21},
                                  {GAME_LOGO_BITMAP, 500, 75, 180, 102},
                                  {LOGO_C_BITMAP, 500, 180, 151, 21}};
    ASSERT_EQ(record.blits.size(), 4u);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record.blits[i].bitmap, expected[i].bitmap);
        EXPECT_EQ(record.blits[i].x, expected[i].x);
        EXPECT_EQ(record.blits[i].y, expected[i].y);
        EXPECT_EQ(record.blits[i].width, expected[i].width);
        EXPECT_EQ(record.blits[i].height, expected[i].height);
    }
}

TEST_F(IntroTest, InfoScreenFrameScrollsAndDrawsNoLogos) {
    presentation.titleScreen = 0;
    Frame();
    std::vector<std::string> order = {"info", "stars", "lines"};
    EXPECT_EQ(record.calls, order);
    EXPECT_EQ(presentation.titleTextReady, 0);
    EXPECT_EQ(presentation.logoA.x, 500) << "slides do not move on the info screen";
}

TEST_F(IntroTest, LogoAStandsAt114After386Repaints) {
    for (int i = 0; i < 385; i++) Frame();
    EXPECT_EQ(presentation.logoA.x, 115);
    EXPECT_EQ(presentation.logoA.moving, 1);
    Frame();
    EXPECT_EQ(presentation.logoA.x, 114);
    EXPECT_EQ(presentation.logoA.moving, 0);
    EXPECT_EQ(record.blits[0].x, 114);
    EXPECT_EQ(presentation.logoB.x, 499) << "logo B starts in the frame logo A stops";
}

// The whole cycle, frame by frame: the events, their frames, the accent colour
// and the title block's one-frame lag. Expected frames are built from the
// distances: an element started by one later in the order moves in the same
// frame; one started by an earlier element (the title block starting logo A) or
// by a hold ending moves in the next.
TEST_F(IntroTest, FullCycleEventsAccentAndTitleLag) {
    struct Leg {
        const char* event;
        int frames;  // frames from the previous event to this one
    };
    const Leg legs[] = {
        {"logoA stop", 500 - 114},          // first move on frame 1
        {"logoB stop", 500 - 158 - 1},      // first move on logo A's stop frame
        {"gameLogo stop", 500 - 162 - 1},
        {"logoC stop", 500 - 176 - 1},
        {"holdLogos end", 100 - 1},         // counted from the stop frame on
        {"logoA exit", 114 + 274},          // first move the frame after the hold
        {"logoB exit", 158 + 186 - 1},
        {"gameLogo exit", 162 + 182 - 1},
        {"logoC exit", 176 + 153 - 1},
        {"titleBlock stop", 500 - 93 - 1},
        {"holdTitle end", 150 - 1},
        {"titleBlock exit", 93 + 312},
    };
    std::vector<std::pair<int, std::string>> expected;
    int frame = 0;
    for (const Leg& leg : legs) {
        frame += leg.frames;
        expected.push_back({frame, leg.event});
    }
    const int cycle = frame;  // logo A moves again on the next frame

    std::vector<std::pair<int, std::string>> seen;
    int32_t previousTitleX = presentation.titleBlock.x;
    for (int n = 1; n <= cycle; n++) {
        Presentation before = presentation;
        Frame();
        for (const std::string& event : Events(before, presentation)) seen.push_back({n, event});
        ASSERT_EQ(presentation.greenAccent == 0, presentation.gameLogo.moving == 1)
            << "frame " << n << ": accent must be pale yellow exactly while the game logo slides";
        ASSERT_EQ(record.titleXAtDraw, previousTitleX) << "frame " << n << ": title drawn at its previous x";
        previousTitleX = presentation.titleBlock.x;
    }
    EXPECT_EQ(seen, expected);

    // Back at the start: every element parked, only logo A moving, no hold.
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(itemNames[i]);
        EXPECT_EQ(items[i]->x, 500);
        EXPECT_EQ(items[i]->moving, i == 0 ? 1 : 0);
    }
    EXPECT_EQ(presentation.holdLogos | presentation.holdTitle, 0);
    EXPECT_EQ(presentation.holdLogosCount + presentation.holdTitleCount, 0);
    Frame();
    EXPECT_EQ(presentation.logoA.x, 499);
}

TEST_F(IntroTest, HoldEndsOnInfoScreenAndSlideResumesOnReturn) {
    while (!presentation.holdLogos) Frame();
    presentation.titleScreen = 0;
    for (int i = 0; i < 100; i++) Frame();
    EXPECT_EQ(presentation.holdLogos, 0) << "the hold counts on the info screen";
    EXPECT_EQ(presentation.logoA.moving, 1);
    EXPECT_EQ(presentation.logoA.x, 114) << "but nothing slides there";
    Frame();
    EXPECT_EQ(presentation.logoA.x, 114);
    presentation.titleScreen = 1;
    Frame();
    EXPECT_EQ(presentation.logoA.x, 113);
}

TEST_F(IntroTest, NothingMovesOrCountsWhileAnimateIsOff) {
    for (int i = 0; i < 200; i++) Frame();  // logo A under way
    presentation.animate = 0;
    Presentation frozen = presentation;
    for (int i = 0; i < 500; i++) Frame();
    for (int i = 0; i < 5; i++) {
        const SlideItem* was[5] = {&frozen.logoA, &frozen.logoB, &frozen.gameLogo, &frozen.logoC, &frozen.titleBlock};
        EXPECT_EQ(items[i]->x, was[i]->x) << itemNames[i];
    }

    // Frozen during the hold: the count stands still too.
    ResetPresentation();
    while (!presentation.holdLogos) Frame();
    int32_t count = presentation.holdLogosCount;
    presentation.animate = 0;
    for (int i = 0; i < 250; i++) Frame();  // not a multiple of the hold length
    EXPECT_EQ(presentation.holdLogosCount, count);
    EXPECT_EQ(presentation.holdLogos, 1);
    presentation.animate = 1;
    for (int i = 0; i < 100 - count; i++) Frame();
    EXPECT_EQ(presentation.holdLogos, 0);
    EXPECT_EQ(presentation.logoA.moving, 1);
}

}  // namespace
