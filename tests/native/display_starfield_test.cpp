// The starfield and the program's own random generator.
#include <gtest/gtest.h>

#include <vector>

#include "display/presentation.h"
#include "display/starfield.h"

namespace {

struct Pixel {
    int32_t x, y;
    uint32_t colour;
};
// The pixel hook carries no context, so its calls collect here in drawing order. They pile up over
// frames until a test clears them.
std::vector<Pixel> pixels;
void RecordPixel(int32_t x, int32_t y, uint32_t colour) { pixels.push_back({x, y, colour}); }

class StarfieldTest : public ::testing::Test {
protected:
    // Resetting the generator along with the stars makes each test see the same rows and speeds,
    // starting from the value 41.
    void SetUp() override {
        ResetPresentation();
        ResetRandom();
        pixels.clear();
    }
};

// The generator written out independently, for the expected rows and speeds.
struct ReferenceGenerator {
    // Plain 64-bit arithmetic with an explicit modulo, so nothing depends on 32-bit wraparound.
    // The first step gives 214013 + 2531011 = 2745024, and divided by 65536 that is 41.
    uint64_t state = 1;
    int32_t Next() {
        state = (state * 214013 + 2531011) % 4294967296ull;
        return (int32_t)((state / 65536) % 32768);
    }
};

TEST_F(StarfieldTest, GeneratorStartsWithTheUnseededSequence) {
    const int32_t first[] = {41, 18467, 6334, 26500, 19169};
    for (int32_t value : first) EXPECT_EQ(NextRandom(), value);
    ReferenceGenerator reference;
    // The five calls above have moved the generator on; it must go back to its start to run level
    // with the reference.
    ResetRandom();
    for (int i = 0; i < 100000; i++) {
        int32_t value = NextRandom();
        ASSERT_EQ(value, reference.Next()) << "call " << i;
        ASSERT_TRUE(value >= 0 && value <= 32767);
    }
}

// After a reset the stars stand at x 0, so the first step takes each of them below zero and the
// whole field respawns in one frame. That exposes the order of the random draws: row and speed for
// the first star of each pair, then the same again for the second stars.
TEST_F(StarfieldTest, FirstFrameRespawnsFirstStarsThenSecondStarsInPairOrder) {
    UpdateStarfield(RecordPixel);
    EXPECT_EQ(presentation.stars[0].y1, 41);
    ReferenceGenerator reference;
    int32_t expectedSpeed[STAR_PAIRS];
    for (int i = 0; i < STAR_PAIRS; i++) {
        SCOPED_TRACE(i);
        int32_t row = reference.Next() % 250;
        // This speed is overwritten by the second star's respawn in the same frame, so it cannot
        // be read back from the pair. It still has to be drawn here to keep the reference in step.
        expectedSpeed[i] = reference.Next() % 25;
        EXPECT_EQ(presentation.stars[i].x1, 500);
        EXPECT_EQ(presentation.stars[i].y1, row);
    }
    EXPECT_EQ(expectedSpeed[0], 17);
    EXPECT_EQ(presentation.stars[1].y1, 6334 % 250);
    for (int i = 0; i < STAR_PAIRS; i++) {
        SCOPED_TRACE(i);
        int32_t row = reference.Next() % 250;
        int32_t speed = reference.Next() % 25;
        EXPECT_EQ(presentation.stars[i].x2, 500);
        EXPECT_EQ(presentation.stars[i].y2, row);
        EXPECT_EQ(presentation.stars[i].speed, speed) << "the second star's respawn draws the pair's speed last";
    }
    // Drawn once each, first stars (blue) before second stars (accent), at x 500.
    ASSERT_EQ(pixels.size(), 100u);
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        const StarPair& pair = presentation.stars[i % STAR_PAIRS];
        EXPECT_EQ(pixels[i].x, 500);
        EXPECT_EQ(pixels[i].y, i < STAR_PAIRS ? pair.y1 : pair.y2);
        EXPECT_EQ(pixels[i].colour, i < STAR_PAIRS ? COLOUR_STAR_FIRST : COLOUR_STAR_GREEN);
    }
}

TEST_F(StarfieldTest, StepsFollowTheSharedSpeed) {
    struct Case {
        int8_t speed;
        int32_t firstStep, secondStep;
    };
    // The second star moves speed / 2 + 1 in whole numbers and the first star twice that: speed 17
    // gives 9 and 18, speed 24 gives 13 and 26. The added 1 keeps stars of speed 0 moving.
    const Case cases[] = {{0, 2, 1}, {1, 2, 1}, {2, 4, 2}, {17, 18, 9}, {23, 24, 12}, {24, 26, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        ResetPresentation();
        // Both stars stand farther from the left edge than the largest step of 26, so no respawn
        // can change the rows or the speed.
        for (StarPair& pair : presentation.stars) pair = {400, 10, 300, 20, c.speed};
        UpdateStarfield(nullptr);
        for (const StarPair& pair : presentation.stars) {
            EXPECT_EQ(pair.x1, 400 - c.firstStep);
            EXPECT_EQ(pair.x2, 300 - c.secondStep);
            EXPECT_EQ(pair.y1, 10);
            EXPECT_EQ(pair.y2, 20);
            EXPECT_EQ(pair.speed, c.speed);
        }
    }
}

// Speed 0 means steps of 2 and 1, which places the stars exactly on either side of the limit: 0 is
// still on screen, -1 respawns at 500.
TEST_F(StarfieldTest, StarReachingZeroStaysAndBelowZeroRespawns) {
    presentation.stars[0] = {2, 7, 1, 8, 0};   // first lands on 0, second on 0
    presentation.stars[1] = {1, 7, 0, 8, 0};   // first goes to -1, second to -1
    UpdateStarfield(nullptr);
    EXPECT_EQ(presentation.stars[0].x1, 0);
    EXPECT_EQ(presentation.stars[0].x2, 0);
    EXPECT_EQ(presentation.stars[0].y1, 7);
    EXPECT_EQ(presentation.stars[1].x1, 500);
    EXPECT_EQ(presentation.stars[1].x2, 500);
}

TEST_F(StarfieldTest, StillWhileAnimateIsOffAndNoRandomNumberDrawn) {
    struct Case {
        uint8_t greenAccent;
        uint32_t second;
    };
    const Case cases[] = {{1, COLOUR_STAR_GREEN}, {0, COLOUR_STAR_YELLOW}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greenAccent);
        ResetPresentation();
        ResetRandom();
        pixels.clear();
        presentation.animate = 0;
        presentation.greenAccent = c.greenAccent;
        for (int frame = 0; frame < 3; frame++) UpdateStarfield(RecordPixel);
        ASSERT_EQ(pixels.size(), 300u);
        // Each frame adds 100 pixels, the 50 first stars and then the 50 second stars, so the
        // index modulo 100 tells which kind a pixel is.
        for (size_t i = 0; i < pixels.size(); i++) {
            EXPECT_EQ(pixels[i].x, 0);
            EXPECT_EQ(pixels[i].y, 0);
            EXPECT_EQ(pixels[i].colour, i % 100 < 50 ? COLOUR_STAR_FIRST : c.second);
        }
        // 41 is the first value after a reset, so a single draw during the frozen frames would
        // show up here.
        EXPECT_EQ(NextRandom(), 41) << "no random number may be drawn while frozen";
    }
}

TEST_F(StarfieldTest, AccentChangesColourNotPositions) {
    // Spreads the stars out first; with all of them on one spot, equal positions would prove
    // little.
    for (int frame = 0; frame < 20; frame++) UpdateStarfield(nullptr);
    // Stops the movement so that both recordings show the same positions and can differ in colour
    // alone.
    presentation.animate = 0;
    UpdateStarfield(RecordPixel);
    std::vector<Pixel> green = pixels;
    pixels.clear();
    presentation.greenAccent = 0;
    UpdateStarfield(RecordPixel);
    ASSERT_EQ(pixels.size(), green.size());
    for (size_t i = 0; i < pixels.size(); i++) {
        EXPECT_EQ(pixels[i].x, green[i].x);
        EXPECT_EQ(pixels[i].y, green[i].y);
        EXPECT_EQ(pixels[i].colour, i < 50 ? COLOUR_STAR_FIRST : COLOUR_STAR_YELLOW);
    }
}

TEST_F(StarfieldTest, RowsAndSpeedsStayInRangeOverManyFrames) {
    // Even at the slowest step of 1 a star leaves the screen after 501 frames, so 5000 frames take
    // each star through several respawns with new rows and speeds.
    for (int frame = 0; frame < 5000; frame++) {
        UpdateStarfield(nullptr);
        for (const StarPair& pair : presentation.stars) {
            ASSERT_TRUE(pair.y1 >= 0 && pair.y1 < 250 && pair.y2 >= 0 && pair.y2 < 250);
            ASSERT_TRUE(pair.speed >= 0 && pair.speed <= 24);
            // Both ends are included: 500 is the respawn column, and a star that lands on 0 stays
            // there for that frame.
            ASSERT_TRUE(pair.x1 >= 0 && pair.x1 <= 500 && pair.x2 >= 0 && pair.x2 <= 500);
        }
    }
}

}  // namespace
