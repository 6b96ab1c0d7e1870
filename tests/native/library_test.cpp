// The library's song handles: a handle at 48000 Hz renders what RenderMusic
// does; other rates keep the song's pitch and timing and give the same bytes at
// every mix level; each kind of bad input fails with its own reason; the
// mute mask silences exactly its channels; a loop point on a block's edge is
// told with the frames before it; the version is the project's.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player_device.h"
#include "resources/version.h"

namespace {

std::string FixtureFolder() {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/fixtures/";
}

std::vector<std::string> FixtureFiles() {
    std::vector<std::string> files;
    for (const char* name : {"fx_arpeggio_amiga.xm", "fx_arpeggio_linear.xm", "fx_flow.xm", "fx_notes.xm",
                             "fx_panning.xm", "fx_portamento.xm", "fx_sample_offset.xm", "fx_vibrato_tremolo.xm",
                             "fx_volume.xm"})
        files.push_back(FixtureFolder() + name);
    return files;
}

// Renders an open handle in pieces of `piece` frames until `limit` frames or
// the song's end.
std::vector<int16_t> RenderHandle(OrvMusic* music, uint32_t piece, uint64_t limit) {
    std::vector<int16_t> audio, buffer(2 * piece);
    while (audio.size() / 2 < limit) {
        uint32_t end = 0;
        uint32_t n = OrvMusicRender(music, buffer.data(), piece, &end);
        audio.insert(audio.end(), buffer.begin(), buffer.begin() + 2 * n);
        if (n == 0 || end == MUSIC_END_SONG) break;
    }
    return audio;
}

std::vector<int16_t> RenderDefault(uint32_t piece, uint64_t limit) {
    std::vector<int16_t> audio, buffer(2 * piece);
    while (audio.size() / 2 < limit) {
        uint32_t n = RenderMusic(buffer.data(), piece);
        audio.insert(audio.end(), buffer.begin(), buffer.begin() + 2 * n);
        if (GetMusicEnd() == MUSIC_END_SONG) break;
    }
    return audio;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ResetMusicPlayer(); }
    void TearDown() override {
        platformHeapLimit = PLATFORM_HEAP_LIMIT;
        ResetMusicPlayer();
    }
};

// ---- 48000 Hz: the default engine's bytes --------------------------------------

TEST_F(LibraryTest, AHandleAt48000RendersWhatRenderMusicRenders) {
    struct Source {
        std::string name;
        uintptr_t module;
        uint32_t flags;
    };
    std::vector<std::string> files = FixtureFiles();
    std::vector<Source> sources = {{"embedded tune", 1, 0}};
    for (const std::string& f : files) sources.push_back({f, (uintptr_t)f.c_str(), MUSIC_FROM_FILE});
    for (const Source& s : sources) {
        for (uint32_t piece : {1024u, 1000u, 4096u}) {
            ASSERT_NE(OpenMusic(s.module, 0, s.flags), 0u) << s.name;
            SetMusicVolume(17);
            std::vector<int16_t> expected = RenderDefault(piece, 48000 * 6);
            uint32_t position = GetMusicPosition(), levels = GetMusicLevels(), ms = GetMusicTime();
            uint64_t voiceFrames = GetMusicVoiceFrames();
            std::string title = GetMusicTitle();
            MusicInfo info = {};
            ASSERT_NE(GetMusicInfo(&info), 0u);
            CloseMusic();

            uint32_t reason = 99;
            OrvMusic* music = OrvMusicOpen(s.module, 0, s.flags, 0, &reason);
            ASSERT_NE(music, nullptr) << s.name;
            EXPECT_EQ(reason, uint32_t(ORVMUSIC_OK));
            EXPECT_EQ(OrvMusicRate(music), 48000u);
            OrvMusicSetVolume(music, 17);
            std::vector<int16_t> got = RenderHandle(music, piece, 48000 * 6);
            ASSERT_EQ(got.size(), expected.size()) << s.name << " piece " << piece;
            EXPECT_TRUE(got == expected) << s.name << " piece " << piece;
            EXPECT_EQ(title, OrvMusicTitle(music));
            if (piece % 1024 != 0) {  // a render ending on a block's edge has mixed the next block already
                EXPECT_EQ(OrvMusicPosition(music), position) << s.name;
                EXPECT_EQ(OrvMusicLevels(music), levels) << s.name;
                EXPECT_EQ(OrvMusicTime(music), ms) << s.name;
                EXPECT_EQ(OrvMusicVoiceFrames(music), voiceFrames) << s.name;
            }
            MusicInfo handleInfo = {};
            ASSERT_NE(OrvMusicInfo(music, &handleInfo), 0u);
            EXPECT_EQ(memcmp(&info, &handleInfo, sizeof info), 0) << s.name;
            OrvMusicClose(music);
        }
    }
}

// ---- Other rates -------------------------------------------------------------------

// One channel: a looped 64-frame sine (16-bit) from row 4 on, at `bpm`.
XmModule SineModule(uint16_t bpm, uint8_t note) {
    XmModule m;
    m.channels = 1;
    m.bpm = bpm;
    m.orders = {0};
    XmPattern p;
    p.rows = 16;
    p.Set(4, 0, XmCell{note, 1, 0, 0, 0}, 1);
    m.patterns.push_back(p);
    std::vector<int32_t> sine;
    for (int i = 0; i < 64; i++) sine.push_back(int32_t(lround(20000 * sin(2 * M_PI * (i + 0.5) / 64))));
    XmInstrument ins;
    ins.samples.push_back(XmLoopedSample(sine));
    ins.samples[0].bits = 16;
    m.instruments.push_back(ins);
    return m;
}

struct Measure {
    uint64_t onset;     // first frame that is not silent
    double frequency;   // of the left channel, from its rising zero crossings
    uint64_t frames;    // the whole song, played once
};

Measure MeasureAt(const std::vector<uint8_t>& image, uint32_t rate) {
    OrvMusic* music = OrvMusicOpen((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY | MUSIC_NO_LOOP, rate, 0);
    EXPECT_NE(music, nullptr);
    if (!music) return Measure{0, 0, 0};
    std::vector<int16_t> audio = RenderHandle(music, 999, 1u << 24);
    OrvMusicClose(music);
    Measure m = {0, 0, audio.size() / 2};
    while (m.onset < m.frames && audio[2 * m.onset] == 0 && audio[2 * m.onset + 1] == 0) m.onset++;
    // Rising crossings, placed between frames by linear interpolation, from
    // 10 ms after the onset (the ramp is over) to the end.
    double first = -1, last = -1;
    int crossings = 0;
    for (uint64_t i = m.onset + rate / 100; i + 1 < m.frames; i++) {
        double a = audio[2 * i], b = audio[2 * i + 2];
        if (a < 0 && b >= 0) {
            double at = double(i) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            crossings++;
        }
    }
    m.frequency = crossings > 1 ? (crossings - 1) * double(rate) / (last - first) : 0;
    return m;
}

TEST_F(LibraryTest, OtherRatesKeepThePitchAndTheRowTiming) {
    for (uint16_t bpm : {125, 97}) {
        for (uint8_t note : {49, 73}) {
            std::vector<uint8_t> image = BuildXm(SineModule(bpm, note));
            Measure base = MeasureAt(image, 48000);
            ASSERT_GT(base.frequency, 100.0);
            for (uint32_t rate : {44100u, 22050u, 96000u}) {
                Measure m = MeasureAt(image, rate);
                double scale = double(rate) / 48000;
                SCOPED_TRACE(testing::Message() << "bpm " << bpm << " note " << int(note) << " rate " << rate);
                EXPECT_NEAR(m.frequency, base.frequency, base.frequency * 1e-4);
                // 24 ticks before the note, 96 in the song: each tick within a frame.
                EXPECT_NEAR(double(m.onset), base.onset * scale, 24.0);
                EXPECT_NEAR(double(m.frames), base.frames * scale, 96.0);
                if (bpm == 125) {  // 2.5 x rate / 125 is whole: exact
                    EXPECT_NEAR(double(m.onset), base.onset * scale, 1.0);
                    EXPECT_NEAR(double(m.frames), base.frames * scale, 1.0);
                }
            }
        }
    }
}

// The levels: the mean magnitudes of the last 21.3 ms at every rate, so a
// steady tone reads alike at every rate.
TEST_F(LibraryTest, TheLevelsCoverTheSameTimeAtEveryRate) {
    std::vector<uint8_t> image = BuildXm(SineModule(125, 61));
    auto levelsAfter = [&](uint32_t rate, double seconds) {
        OrvMusic* music = OrvMusicOpen((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY, rate, 0);
        EXPECT_NE(music, nullptr);
        RenderHandle(music, 1000, uint64_t(seconds * rate));
        uint32_t levels = OrvMusicLevels(music);
        OrvMusicClose(music);
        return levels;
    };
    uint32_t base = levelsAfter(48000, 1.0);
    ASSERT_GT(base >> 16, 1000u);
    for (uint32_t rate : {8000u, 22050u, 44100u, 96000u, 192000u}) {
        uint32_t levels = levelsAfter(rate, 1.0);
        // At 8000 Hz a period of the tone is 30 frames: the peaks are sampled coarsely.
        double tolerance = rate == 8000 ? 0.1 : 0.02;
        EXPECT_NEAR(double(levels >> 16), double(base >> 16), (base >> 16) * tolerance) << rate;
        EXPECT_NEAR(double(levels & 0xFFFF), double(base & 0xFFFF), (base & 0xFFFF) * tolerance) << rate;
    }
    // Silent for the first rows: 0 there at every rate.
    EXPECT_EQ(levelsAfter(96000, 0.1), 0u);
    EXPECT_EQ(levelsAfter(22050, 0.1), 0u);
}

// Exactly: the mean magnitudes of the last 1024 x rate / 48000 frames mixed,
// which run to the end of the block mixed last (pieces of 1000 frames never
// end on a block's edge here, so that is the next multiple of 1024). Windows
// shorter and longer than a block and not a multiple of it, asked for after a
// few blocks and many.
TEST_F(LibraryTest, TheLevelsAreTheMeanMagnitudesOfTheLastFramesMixed) {
    std::string file = FixtureFolder() + "../../resources/music.xm";
    for (uint32_t rate : {8000u, 44100u, 64000u, 96000u, 150000u, 192000u}) {
        uint32_t window = (1024 * rate + 24000) / 48000;
        for (uint32_t seconds : {2u, 30u}) {
            uint32_t rendered = seconds * rate / 1000 * 1000;
            if (rendered % 1024 == 0) rendered -= 1000;
            OrvMusic* music = OrvMusicOpen((uintptr_t)file.c_str(), 0, MUSIC_FROM_FILE, rate, 0);
            ASSERT_NE(music, nullptr);
            std::vector<int16_t> audio = RenderHandle(music, 1000, rendered);
            ASSERT_EQ(audio.size(), 2 * size_t(rendered));
            uint32_t levels = OrvMusicLevels(music);
            std::vector<int16_t> rest = RenderHandle(music, 1000, 1000);
            audio.insert(audio.end(), rest.begin(), rest.end());
            OrvMusicClose(music);
            uint64_t mixed = (rendered / 1024 + 1) * 1024;
            ASSERT_GE(audio.size() / 2, mixed);
            uint32_t left = 0, right = 0;
            for (uint64_t i = mixed - window; i < mixed; i++) {
                left += uint32_t(abs(audio[2 * i]));
                right += uint32_t(abs(audio[2 * i + 1]));
            }
            ASSERT_GT(left, 0u) << rate;
            EXPECT_EQ(levels, (left / window) << 16 | right / window) << rate << " after " << rendered;
        }
    }
}

TEST_F(LibraryTest, EveryLevelGivesTheSameBytesAtEveryRate) {
    std::vector<std::string> files = FixtureFiles();
    files.push_back(FixtureFolder() + "../../resources/music.xm");
    for (uint32_t rate : {8000u, 22050u, 44100u, 96000u, 192000u}) {
        for (const std::string& f : files) {
            std::vector<int16_t> portable;
            for (int level = MIX_SCALAR; level <= SupportedMixLevel(); level++) {
                CapMixLevel(level);
                OrvMusic* music = OrvMusicOpen((uintptr_t)f.c_str(), 0, MUSIC_FROM_FILE, rate, 0);
                ASSERT_NE(music, nullptr) << f;
                std::vector<int16_t> audio = RenderHandle(music, 4096, rate * 4);
                OrvMusicClose(music);
                if (level == MIX_SCALAR) {
                    portable = audio;
                } else {
                    EXPECT_TRUE(audio == portable) << f << " at " << rate << " level " << level;
                }
            }
            CapMixLevel(SupportedMixLevel());
        }
    }
}

// ---- Failure reasons ----------------------------------------------------------------

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "library_test_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

TEST_F(LibraryTest, EachKindOfBadInputFailsWithItsReason) {
    std::vector<uint8_t> good = BuildXm(ToneModule(1, 16, 6, 125, "tone"));
    std::string missing = TempPath("missing.xm"), fifo = TempPath("fifo.xm"), folder = TempPath("folder.xm");
    std::string empty = TempPath("empty.xm"), text = TempPath("text.xm");
    unlink(missing.c_str());
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir(folder.c_str(), 0700);
    WriteFile(empty, {});
    const char* words = "Extended Module notes: this is text, not a module.\n";
    WriteFile(text, std::vector<uint8_t>(words, words + strlen(words)));
    // A pattern claiming 1024 rows of 255 channels (four times what a cut
    // module keeps) in a file that ends at the pattern's header.
    XmModule big = ToneModule(1, 16, 6, 125, "big");
    big.channels = 255;
    std::vector<uint8_t> bigImage = BuildXm(big);
    size_t patternAt = 60 + XM_STANDARD_HEADER_SIZE;
    std::vector<uint8_t> cutShort(bigImage.begin(), bigImage.begin() + patternAt + 9);
    PutLe16(cutShort, patternAt + 5, 1024);
    PutLe16(cutShort, patternAt + 7, 1000);  // some packed data is declared

    struct Case {
        const char* name;
        uintptr_t module;
        uintptr_t moduleArg;
        uint32_t flags;
        uint32_t rate;
        size_t heapLimit;     // 0: the default
        uint32_t reason;
    };
    std::vector<Case> cases = {
        {"missing file", (uintptr_t)missing.c_str(), 0, MUSIC_FROM_FILE, 0, 0, ORVMUSIC_ERROR_CANNOT_OPEN},
        {"FIFO", (uintptr_t)fifo.c_str(), 0, MUSIC_FROM_FILE, 0, 0, ORVMUSIC_ERROR_NOT_A_FILE},
        {"folder", (uintptr_t)folder.c_str(), 0, MUSIC_FROM_FILE, 0, 0, ORVMUSIC_ERROR_NOT_A_FILE},
        {"device", (uintptr_t)"/dev/zero", 0, MUSIC_FROM_FILE, 0, 0, ORVMUSIC_ERROR_NOT_A_FILE},
        {"no such resource", 7, 0, 0, 0, 0, ORVMUSIC_ERROR_CANNOT_OPEN},
        {"empty file", (uintptr_t)empty.c_str(), 0, MUSIC_FROM_FILE, 0, 0, ORVMUSIC_ERROR_NOT_XM},
        {"text file", (uintptr_t)text.c_str(), 0, MUSIC_FROM_FILE, 0, 0, ORVMUSIC_ERROR_NOT_XM},
        {"empty memory", (uintptr_t)good.data(), 0, MUSIC_FROM_MEMORY, 0, 0, ORVMUSIC_ERROR_NOT_XM},
        {"cut short", (uintptr_t)cutShort.data(), cutShort.size(), MUSIC_FROM_MEMORY, 0, 0, ORVMUSIC_ERROR_CUT_SHORT},
        {"heap bound", (uintptr_t)good.data(), good.size(), MUSIC_FROM_MEMORY, 0, 64, ORVMUSIC_ERROR_OUT_OF_MEMORY},
        {"null module", 0, 0, MUSIC_FROM_MEMORY, 0, 0, ORVMUSIC_ERROR_BAD_ARGUMENT},
        {"rate too low", (uintptr_t)good.data(), good.size(), MUSIC_FROM_MEMORY, 7999, 0, ORVMUSIC_ERROR_BAD_ARGUMENT},
        {"rate too high", (uintptr_t)good.data(), good.size(), MUSIC_FROM_MEMORY, 192001, 0, ORVMUSIC_ERROR_BAD_ARGUMENT},
        {"good", (uintptr_t)good.data(), good.size(), MUSIC_FROM_MEMORY, 0, 0, ORVMUSIC_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platformHeapLimit = c.heapLimit ? c.heapLimit : size_t(PLATFORM_HEAP_LIMIT);
        uint32_t reason = 99;
        OrvMusic* music = OrvMusicOpen(c.module, c.moduleArg, c.flags, c.rate, &reason);
        EXPECT_EQ(reason, c.reason) << OrvMusicErrorText(reason);
        EXPECT_EQ(music != nullptr, c.reason == ORVMUSIC_OK);
        OrvMusicClose(music);
        // The calls without a handle fail alike (the rate is the handle's alone).
        if (c.rate == 0) {
            uint32_t opened = OpenMusic(c.module, c.moduleArg, c.flags);
            EXPECT_EQ(opened != 0, c.reason == ORVMUSIC_OK);
            EXPECT_EQ(OrvMusicError(nullptr), c.reason) << OrvMusicErrorText(OrvMusicError(nullptr));
            CloseMusic();
        }
    }
    platformHeapLimit = PLATFORM_HEAP_LIMIT;

    // A module a few bytes short loads and says how many it lacks.
    std::vector<uint8_t> shortImage(good.begin(), good.end() - 10);
    OrvMusic* music = OrvMusicOpen((uintptr_t)shortImage.data(), shortImage.size(), MUSIC_FROM_MEMORY, 0, 0);
    ASSERT_NE(music, nullptr);
    MusicInfo info = {};
    ASSERT_NE(OrvMusicInfo(music, &info), 0u);
    EXPECT_EQ(info.missingBytes, 10u);
    EXPECT_EQ(OrvMusicInfo(music, nullptr), 0u);
    EXPECT_EQ(OrvMusicError(music), uint32_t(ORVMUSIC_ERROR_BAD_ARGUMENT));
    EXPECT_EQ(OrvMusicRender(music, nullptr, 10, nullptr), 0u);
    EXPECT_EQ(OrvMusicError(music), uint32_t(ORVMUSIC_ERROR_BAD_ARGUMENT));
    OrvMusicClose(music);

    // The default engine's calls without a song.
    int16_t frames[8];
    EXPECT_EQ(RenderMusic(frames, 4), 0u);
    EXPECT_EQ(OrvMusicError(nullptr), uint32_t(ORVMUSIC_ERROR_NO_SONG));
    EXPECT_EQ(StartMusic(0, 0, 0), 0u);
    EXPECT_EQ(OrvMusicError(nullptr), uint32_t(ORVMUSIC_ERROR_BAD_ARGUMENT));
    // No device behind the engine (UseTestDevice not called): the device is missing.
    EXPECT_EQ(StartMusic((uintptr_t)good.data(), good.size(), MUSIC_FROM_MEMORY), 0u);
    EXPECT_EQ(OrvMusicError(nullptr), uint32_t(ORVMUSIC_ERROR_DEVICE));

    // Every reason has its own text.
    std::vector<std::string> texts;
    for (uint32_t r = ORVMUSIC_OK; r <= ORVMUSIC_ERROR_WRITE; r++) {
        std::string t = OrvMusicErrorText(r);
        EXPECT_FALSE(t.empty());
        for (const std::string& other : texts) EXPECT_NE(t, other);
        texts.push_back(t);
    }
    EXPECT_STREQ(OrvMusicErrorText(ORVMUSIC_ERROR_NOT_XM), "not an XM module");

    unlink(fifo.c_str());
    rmdir(folder.c_str());
    unlink(empty.c_str());
    unlink(text.c_str());
}

// ---- Mute mask -------------------------------------------------------------------------

// Two channels of different tones; first and second say which have notes.
XmModule TwoTones(bool first, bool second) {
    XmModule m = ToneModule(1, 32, 6, 125, "two");
    m.patterns[0] = XmPattern{};
    m.patterns[0].rows = 32;
    if (first) m.patterns[0].Set(0, 0, XmCell{49, 1, 0, 0, 0}, 2);
    if (second) {
        m.patterns[0].Set(2, 1, XmCell{56, 1, 40, 0, 0}, 2);
        m.patterns[0].Set(9, 1, XmCell{61, 1, 0, 0, 0}, 2);
    }
    return m;
}

std::vector<int16_t> RenderImage(const std::vector<uint8_t>& image, const uint32_t* mute) {
    OrvMusic* music = OrvMusicOpen((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY | MUSIC_NO_LOOP, 0, 0);
    EXPECT_NE(music, nullptr);
    if (!music) return {};
    if (mute) {
        EXPECT_NE(OrvMusicSetMute(music, mute), 0u);
    }
    std::vector<int16_t> audio = RenderHandle(music, 1024, 1u << 22);
    OrvMusicClose(music);
    return audio;
}

TEST_F(LibraryTest, TheMuteMaskSilencesExactlyItsChannels) {
    std::vector<uint8_t> both = BuildXm(TwoTones(true, true));
    uint32_t none[ORVMUSIC_MUTE_WORDS] = {0};
    uint32_t muteSecond[ORVMUSIC_MUTE_WORDS] = {2};
    uint32_t soloSecond[ORVMUSIC_MUTE_WORDS] = {1};
    std::vector<int16_t> all = RenderImage(both, nullptr);
    EXPECT_TRUE(RenderImage(both, none) == all);
    EXPECT_FALSE(RenderImage(both, muteSecond) == all);
    EXPECT_TRUE(RenderImage(both, muteSecond) == RenderImage(BuildXm(TwoTones(true, false)), nullptr));
    EXPECT_TRUE(RenderImage(both, soloSecond) == RenderImage(BuildXm(TwoTones(false, true)), nullptr));

    // Muted mid-song: silent within a ramp, and unmuted the channel is back.
    std::vector<uint8_t> one = BuildXm(TwoTones(true, false));
    OrvMusic* music = OrvMusicOpen((uintptr_t)one.data(), one.size(), MUSIC_FROM_MEMORY, 0, 0);
    ASSERT_NE(music, nullptr);
    std::vector<int16_t> buffer(2 * 4800);
    OrvMusicRender(music, buffer.data(), 4800, nullptr);
    uint32_t muteFirst[ORVMUSIC_MUTE_WORDS] = {1};
    OrvMusicSetMute(music, muteFirst);
    OrvMusicRender(music, buffer.data(), 4800, nullptr);
    // The next block's frames were mixed before the mask changed; then a ramp.
    for (size_t i = 2 * (1024 + 256); i < buffer.size(); i++) ASSERT_EQ(buffer[i], 0) << i;
    OrvMusicSetMute(music, none);
    OrvMusicRender(music, buffer.data(), 4800, nullptr);
    bool sound = false;
    for (size_t i = 2 * (1024 + 256); i < buffer.size(); i++) sound = sound || buffer[i] != 0;
    EXPECT_TRUE(sound);
    OrvMusicClose(music);
}

// ---- A loop point on a block's edge ------------------------------------------------

TEST_F(LibraryTest, ALoopPointOnABlockEdgeIsToldWithTheFramesBeforeIt) {
    // Four rows of 8 ticks at 125 BPM: 30720 frames, 30 blocks, then it loops.
    std::vector<uint8_t> image = BuildXm(ToneModule(1, 4, 8, 125, "edge"));
    const uint32_t loop = 30720;

    // RenderMusic (its contract kept): the call after the edge returns 0.
    ASSERT_NE(OpenMusic((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY | MUSIC_STOP_AT_LOOP), 0u);
    std::vector<int16_t> buffer(2 * 1024);
    uint32_t total = 0, n;
    while ((n = RenderMusic(buffer.data(), 1024)) > 0) total += n;
    EXPECT_EQ(total, loop);
    EXPECT_EQ(GetMusicEnd(), uint32_t(MUSIC_END_LOOP));
    CloseMusic();
    ASSERT_NE(OpenMusic((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY), 0u);
    std::vector<int16_t> expected = RenderDefault(1000, 3 * loop);
    expected.resize(2 * 3 * loop);
    CloseMusic();

    // The handle: the last call before the edge says so, and no call returns 0.
    OrvMusic* music = OrvMusicOpen((uintptr_t)image.data(), image.size(), MUSIC_FROM_MEMORY | MUSIC_STOP_AT_LOOP, 0, 0);
    ASSERT_NE(music, nullptr);
    std::vector<int16_t> got;
    uint32_t loops = 0;
    for (int call = 0; call < 200 && loops < 3; call++) {
        uint32_t end = 99;
        n = OrvMusicRender(music, buffer.data(), 1024, &end);
        ASSERT_GT(n, 0u) << "call " << call;
        ASSERT_EQ(end, OrvMusicEnd(music));
        got.insert(got.end(), buffer.begin(), buffer.begin() + 2 * n);
        if (end == MUSIC_END_LOOP) {
            loops++;
            EXPECT_EQ(got.size() / 2, uint64_t(loops) * loop);
            EXPECT_EQ(OrvMusicPosition(music), 0u);  // it loops to order 0, row 0
        } else {
            ASSERT_EQ(end, uint32_t(MUSIC_END_NONE));
        }
    }
    EXPECT_EQ(loops, 3u);
    // The frames are the song's, loop after loop.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    OrvMusicClose(music);
}

TEST_F(LibraryTest, TheVersionIsTheProjects) {
    EXPECT_EQ(MUSIC_VERSION_MAJOR, ORVALIS_VERSION_MAJOR);
    EXPECT_EQ(MUSIC_VERSION_MINOR, ORVALIS_VERSION_MINOR);
    EXPECT_EQ(MUSIC_VERSION_PATCH, ORVALIS_VERSION_PATCH);
    EXPECT_EQ(OrvMusicVersion(),
              uint32_t(ORVALIS_VERSION_MAJOR) * 65536 + uint32_t(ORVALIS_VERSION_MINOR) * 256 + ORVALIS_VERSION_PATCH);
}

}  // namespace
