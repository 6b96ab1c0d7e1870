// The program's own module, resources/music.xm: its shape read from its bytes,
// its load and a whole play-through in the engine, and the composer
// (xmcompose, in the build folder) reproducing it byte for byte.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "little_endian.h"
#include "xm_format.h"
#include "load_xm.h"

namespace {

// The prefix of __FILE__ before the test's own relative path, trailing slash included:
// "/work/tests/native/song_test.cpp" gives "/work/". A build that passes the bare relative path
// gives an empty prefix, so the module is then looked up from the working directory.
std::string SourceRoot() {
    std::string file = __FILE__;
    size_t at = file.rfind("tests/native/song_test.cpp");
    return at == std::string::npos ? std::string(".") : file.substr(0, at);
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so a caller has
// to check the size or let ReadShape refuse the bytes.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

std::vector<uint8_t> CommittedModule() { return ReadFile(SourceRoot() + "resources/music.xm"); }

// The composer is built beside the test folder: <build>/xmcompose, this test <build>/tests/song_test.
std::string ComposerPath() {
    char self[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the zero stored
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    self[n] = 0;
    std::string dir(self);
    // Two cuts at the last slash: "/b/tests/song_test" becomes "/b/tests", then "/b", and the
    // composer's name is added to that.
    dir = dir.substr(0, dir.rfind('/'));
    return dir.substr(0, dir.rfind('/')) + "/xmcompose";
}

// Bounded little-endian reads: a read past the end marks the reader bad and gives 0.
struct Reader {
    // A reference, not a copy: the vector has to outlive the reader.
    const std::vector<uint8_t>& bytes;
    size_t at;
    // Set on the first failed read and not cleared by later ones, so a whole run of fields can be
    // read first and checked once.
    bool bad;
    uint32_t U8() {
        if (at >= bytes.size()) { bad = true; return 0; }
        return bytes[at++];
    }
    // Take has already moved the position past the value, so its bytes lie just behind `at`.
    uint32_t U16() { return Take(2) ? ReadLe16(&bytes[at - 2]) : 0; }
    uint32_t U32() { return Take(4) ? ReadLe32(&bytes[at - 4]) : 0; }
    bool Take(size_t n) {
        // ReadShape sets `at` straight from sizes in the file, so it can lie past the end. That is
        // tested first, because the unsigned difference after it would wrap to a huge count. A
        // failed read parks the position at the end.
        if (at > bytes.size() || bytes.size() - at < n) {
            bad = true;
            at = bytes.size();
            return false;
        }
        at += n;
        return true;
    }
};

struct SampleShape {
    uint32_t lengthBytes, loopStartBytes, loopLengthBytes;
    uint8_t volume, type, panning, packing;
};

struct InstrumentShape {
    uint32_t headerSize, sampleCount, sampleHeaderSize;
    uint8_t volumePoints, panningPoints, volumeType, panningType, vibratoDepth;
    uint16_t fadeout;
    SampleShape sample;
};

struct ModuleShape {
    uint32_t headerSize, songLength, restart, channels, patterns, instruments, flags, tempo, bpm;
    std::vector<uint8_t> orders;
    // Both are indexed by pattern number, not by order. playedRows is the smaller one where a
    // pattern break ends the pattern early, and it is what the frame counts of the play tests are
    // built on.
    std::vector<uint32_t> rows, playedRows;
    std::set<uint32_t> effects;  // effect number, or 0xE0 + sub-effect for E; arpeggio only with a parameter
    std::set<uint32_t> volumeColumnKinds;  // high nibble of the volume column byte
    uint32_t maxNote, maxInstrument;
    std::vector<InstrumentShape> instrumentShapes;
    size_t end;  // where the last sample's data ends
    // False as soon as one check fails. The walk stops there, so the other fields then describe
    // only the part read so far.
    bool ok;
};

// Walks the file as the loader's layout says, checking every pattern's packed
// data against its row count and size.
ModuleShape ReadShape(const std::vector<uint8_t>& bytes) {
    // The zeros matter: maxNote and maxInstrument are raised by comparison while the cells are
    // walked.
    ModuleShape m = {};
    Reader r = {bytes, XM_HEADER_SIZE_OFFSET, false};
    m.headerSize = r.U32();
    m.songLength = r.U16();
    m.restart = r.U16();
    m.channels = r.U16();
    m.patterns = r.U16();
    m.instruments = r.U16();
    m.flags = r.U16();
    m.tempo = r.U16();
    m.bpm = r.U16();
    // The song length comes from the file, so the size of the order table bounds the loop as well.
    for (uint32_t i = 0; i < m.songLength && i < XM_ORDERS; i++) m.orders.push_back(uint8_t(r.U8()));
    // The header size counts from its own field. Setting the position from it, rather than reading
    // on, steps over whatever part of the order table the song does not use.
    r.at = XM_HEADER_SIZE_OFFSET + m.headerSize;
    m.ok = !r.bad;
    for (uint32_t p = 0; p < m.patterns && m.ok; p++) {
        uint32_t headerLength = r.U32();
        uint32_t packing = r.U8();
        uint32_t rows = r.U16();
        uint32_t packedSize = r.U16();
        size_t dataStart = r.at;
        uint32_t played = rows;
        // Cells are stored row by row, one for each channel, so cell / channels is the row. With
        // no channels the loop does not run and the division is not reached.
        for (uint32_t cell = 0; cell < rows * m.channels; cell++) {
            uint32_t b = r.U8();
            uint32_t f[5] = {0, 0, 0, 0, 0};
            // The five fields are note, instrument, volume column, effect and parameter. With the
            // flag set, the low bits say which of them follow and the others stay 0: 0x83 is
            // followed by a note and an instrument only. Without the flag this byte is itself the
            // note and the other four follow.
            if (b & XM_PACKED) {
                for (int k = 0; k < 5; k++) if (b & (uint32_t(XM_PACKED_NOTE) << k)) f[k] = r.U8();
            } else {
                f[0] = b;
                for (int k = 1; k < 5; k++) f[k] = r.U8();
            }
            if (f[0] > m.maxNote) m.maxNote = f[0];
            if (f[1] > m.maxInstrument) m.maxInstrument = f[1];
            if (f[2] >= XM_VOLUME_SLIDE_DOWN) m.volumeColumnKinds.insert(f[2] >> 4);
            // The sub-effect is the parameter's high nibble, so EC2 is recorded as 0xEC. The
            // wanted list in the shape test builds its keys in the same way.
            if (f[3] == XM_EFFECT_EXTENDED) m.effects.insert(0xE0 + (f[4] >> 4));
            else if (f[3] != 0 || f[4] != 0) m.effects.insert(f[3]);
            // Only the first row with a break counts, since `played` differs from `rows` after it.
            // With 16 channels a break in cell 70 is in row 4, so 5 rows are played. The break's
            // parameter is not looked at: the frame counts assume that the next pattern starts at
            // row 0.
            if (f[3] == XM_EFFECT_PATTERN_BREAK && played == rows) played = cell / m.channels + 1;
        }
        // Reads past the end give zeros and could still look like valid cells, so the reader's
        // flag is tested along with the fields. The bytes walked must also match the packed size
        // the header states.
        m.ok = m.ok && !r.bad && headerLength == XM_PATTERN_HEADER_BYTES && packing == 0 && rows >= 1 && rows <= 256 &&
               r.at - dataStart == packedSize;
        m.rows.push_back(rows);
        m.playedRows.push_back(played);
    }
    for (uint32_t i = 0; i < m.instruments && m.ok; i++) {
        InstrumentShape s = {};
        // The offsets of the instrument fields count from here. The fields are not read in file
        // order, so the position is set anew before each group.
        size_t start = r.at;
        s.headerSize = r.U32();
        r.at = start + XM_INSTRUMENT_SAMPLES_OFFSET;
        s.sampleCount = r.U16();
        s.sampleHeaderSize = r.U32();
        r.at = start + XM_VOLUME_POINTS_OFFSET;
        s.volumePoints = uint8_t(r.U8());
        s.panningPoints = uint8_t(r.U8());
        r.at = start + XM_VOLUME_TYPE_OFFSET;
        s.volumeType = uint8_t(r.U8());
        s.panningType = uint8_t(r.U8());
        r.U8();  // vibrato type
        r.U8();  // sweep
        s.vibratoDepth = uint8_t(r.U8());
        r.U8();  // rate
        s.fadeout = uint16_t(r.U16());
        // The sample header starts where the instrument's own size says, not where the last field
        // read above ended.
        r.at = start + s.headerSize;
        // The walk handles exactly one sample for each instrument, whose data directly follows its
        // header. Anything else is refused before the shape is stored.
        if (s.sampleCount != 1 || s.sampleHeaderSize != XM_SAMPLE_FIELD_BYTES) { m.ok = false; break; }
        size_t sampleStart = r.at;
        s.sample.lengthBytes = r.U32();
        s.sample.loopStartBytes = r.U32();
        s.sample.loopLengthBytes = r.U32();
        s.sample.volume = uint8_t(r.U8());
        r.U8();  // finetune
        s.sample.type = uint8_t(r.U8());
        s.sample.panning = uint8_t(r.U8());
        r.U8();  // relative note
        s.sample.packing = uint8_t(r.U8());
        r.at = sampleStart + s.sampleHeaderSize;
        // For packed samples lengthBytes counts the unpacked bytes: the file holds a table of 16
        // bytes and then two deltas in each byte. An odd length rounds up, so 101 takes 16 + 51 =
        // 67 bytes.
        size_t data = s.sample.packing == XM_SAMPLE_PACKING_DELTA4 ? 16 + (s.sample.lengthBytes + 1) / 2 : s.sample.lengthBytes;
        r.at += data;
        // Stepping over the data reads nothing, so the reader cannot notice a sample that runs
        // past the file. Ending exactly at the size is fine, as the last sample does.
        if (r.at > bytes.size()) r.bad = true;
        m.instrumentShapes.push_back(s);
        m.ok = m.ok && !r.bad;
    }
    m.end = r.at;
    return m;
}

TEST(Song, CommittedModuleHasTheEmbeddedShape) {
    std::vector<uint8_t> bytes = CommittedModule();
    ASSERT_GT(bytes.size(), size_t(XM_MODULE_HEADER_BYTES)) << "resources/music.xm is missing or empty";
    // Near 120 KB.
    EXPECT_GE(bytes.size(), 110000u);
    EXPECT_LE(bytes.size(), 130000u);
    // Identification text, tracker name and version are zero.
    for (size_t i = 0; i < XM_ID_TEXT_BYTES; i++) EXPECT_EQ(bytes[i], 0) << "identification byte " << i;
    for (size_t i = XM_TRACKER_NAME_OFFSET; i < XM_HEADER_SIZE_OFFSET; i++) EXPECT_EQ(bytes[i], 0) << "tracker name or version byte " << i;

    ModuleShape m = ReadShape(bytes);
    ASSERT_TRUE(m.ok) << "the file does not walk as an XM module with shortened headers";
    // The size field and the eight 16-bit fields take 20 bytes, and 54 orders follow: 20 + 54 =
    // 74. The table is cut to the song length.
    EXPECT_EQ(m.headerSize, 74u);
    EXPECT_EQ(m.songLength, 54u);
    EXPECT_LT(m.restart, m.songLength);
    EXPECT_EQ(m.channels, 16u);
    EXPECT_EQ(m.patterns, 54u);
    EXPECT_EQ(m.instruments, 15u);
    EXPECT_EQ(m.flags & XM_FLAG_LINEAR_TABLE, uint32_t(XM_FLAG_LINEAR_TABLE)) << "linear frequency table";
    EXPECT_EQ(m.tempo, 3u);
    EXPECT_EQ(m.bpm, 135u);
    EXPECT_EQ(m.end, bytes.size()) << "the last sample's data ends the file";

    // Every pattern is played, and nothing names a missing instrument.
    std::set<uint32_t> used(m.orders.begin(), m.orders.end());
    // 54 different values in 54 orders, the largest below 54, mean that each pattern is played
    // exactly once.
    EXPECT_EQ(used.size(), 54u);
    EXPECT_LT(*used.rbegin(), 54u);
    EXPECT_LE(m.maxNote, uint32_t(XM_NOTE_KEY_OFF));
    // Cells number instruments from 1, with 0 for none, so 15 is the last one that exists.
    EXPECT_LE(m.maxInstrument, 15u);

    ASSERT_EQ(m.instrumentShapes.size(), 15u);
    int eightBit = 0, sixteenBit = 0, packed = 0, sustained = 0, looped = 0, fading = 0, vibrato = 0, panned = 0;
    for (const InstrumentShape& s : m.instrumentShapes) {
        EXPECT_EQ(s.headerSize, uint32_t(XM_INSTRUMENT_FIELD_BYTES));
        EXPECT_GT(s.sample.lengthBytes, 0u);
        // Packing is tested first, so a packed sample counts as neither 8-bit nor 16-bit, whatever
        // its type bits say.
        if (s.sample.packing == XM_SAMPLE_PACKING_DELTA4) packed++;
        else if (s.sample.type & XM_SAMPLE_16BIT) sixteenBit++;
        else eightBit++;
        // Both bits of a mask have to be set, hence the comparison with the whole mask below: an
        // envelope with a sustain flag that is switched off does not count. Two points are the
        // least that can describe a movement.
        const uint8_t sustain = XM_ENVELOPE_ON | XM_ENVELOPE_SUSTAIN, loop = XM_ENVELOPE_ON | XM_ENVELOPE_LOOP;
        if ((s.volumeType & sustain) == sustain && s.volumePoints >= 2) sustained++;
        if ((s.volumeType & loop) == loop && s.volumePoints >= 2) looped++;
        if (s.fadeout > 0) fading++;
        if (s.vibratoDepth > 0) vibrato++;
        if ((s.panningType & XM_ENVELOPE_ON) && s.panningPoints >= 2) panned++;
    }
    EXPECT_GE(eightBit, 1);
    EXPECT_GE(sixteenBit, 1);
    EXPECT_GE(packed, 1);
    EXPECT_GE(sustained, 1) << "a volume envelope with a sustain point";
    EXPECT_GE(looped, 1) << "a volume envelope with a loop";
    EXPECT_GE(fading, 1);
    EXPECT_GE(vibrato, 1) << "auto-vibrato";
    EXPECT_GE(panned, 1) << "a panning envelope";

    // The pattern effects the music uses.
    const struct { uint32_t effect; const char* name; } wanted[] = {
        {XM_EFFECT_ARPEGGIO, "arpeggio"}, {XM_EFFECT_PORTA_UP, "portamento up"},
        {XM_EFFECT_PORTA_DOWN, "portamento down"}, {XM_EFFECT_TONE_PORTA, "tone portamento"},
        {XM_EFFECT_VIBRATO, "vibrato"}, {XM_EFFECT_VOLUME_SLIDE, "volume slide"},
        {XM_EFFECT_SET_PANNING, "set panning"}, {XM_EFFECT_PANNING_SLIDE, "panning slide"},
        {0xE0 + XM_EXTENDED_NOTE_CUT, "note cut"}, {0xE0 + XM_EXTENDED_NOTE_DELAY, "note delay"},
        {XM_EFFECT_PATTERN_BREAK, "pattern break"},
    };
    for (const auto& w : wanted) EXPECT_TRUE(m.effects.count(w.effect)) << w.name;
}

TEST(Song, ComposerReproducesTheCommittedBytes) {
    std::vector<uint8_t> committed = CommittedModule();
    ASSERT_FALSE(committed.empty());
    std::string composer = ComposerPath();
    ASSERT_EQ(access(composer.c_str(), X_OK), 0) << "composer not built at " << composer;
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/song_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string out = std::string(dir) + "/music.xm";
    // system hands the line to a shell; the quotes keep a path with spaces in one piece.
    std::string command = "'" + composer + "' '" + out + "'";
    int status = system(command.c_str());
    std::vector<uint8_t> fresh = ReadFile(out);
    // The temporary file and folder go before the assertions, since a failing ASSERT leaves the
    // test at once.
    remove(out.c_str());
    rmdir(dir);
    ASSERT_EQ(status, 0) << command;
    ASSERT_EQ(fresh.size(), committed.size());
    // Compared as one truth value, so a mismatch prints the message and not the bytes of two
    // modules.
    EXPECT_TRUE(fresh == committed) << "xmcompose no longer writes resources/music.xm";
}

TEST(Song, PlaysThroughItsOrderListWithoutLongSilenceOrClipping) {
    std::vector<uint8_t> bytes = CommittedModule();
    ModuleShape m = ReadShape(bytes);
    ASSERT_TRUE(m.ok);
    ASSERT_NE(LoadXm(bytes), 0);
    const Song& song = musicPlayer.state.song;
    EXPECT_EQ(song.channelCount, 16u);
    EXPECT_EQ(song.songLength, 54u);
    EXPECT_EQ(song.patternCount, 54u);
    EXPECT_EQ(song.samplesPerTick, 888u);
    EXPECT_EQ(song.speed, 3);
    for (uint32_t i = 0; i < 15; i++) {
        ASSERT_NE(song.instruments[i].samples[0], nullptr) << "instrument " << i + 1;
        EXPECT_GT(song.instruments[i].samples[0]->length, 0u) << "instrument " << i + 1;
    }

    // Frames the order list lasts: its rows (a pattern break cuts one short), 3 ticks of 888 frames each.
    uint64_t expected = 0;
    // A row is 3 * 888 = 2664 frames, so a full pattern of 64 rows adds 170496.
    for (uint8_t p : m.orders) expected += uint64_t(m.playedRows[p]) * 3 * 888;

    // The player is one global shared by the tests, so each field this render depends on is set
    // here. With noLoop the end of the order list raises stopRequested, which ends the loop below.
    musicPlayer.state.noLoop = 1;
    musicPlayer.paused = 0;
    musicPlayer.stopRequested = 0;
    musicPlayer.state.masterVolume = 32768;
    musicPlayer.writeBlock = 0;
    const uint64_t limit = expected / MIX_FRAMES + 64;  // a song that never ends fails, bounded
    // These run on across block borders, so a silence spread over several blocks is measured as
    // one stretch.
    uint64_t frames = 0, silentRun = 0, longestSilence = 0, clipped = 0;
    int peak = 0;
    int32_t lastOrder = 0;
    bool ordersInSequence = true;
    for (uint64_t block = 0; block < limit && !musicPlayer.stopRequested; block++) {
        // Taken before the render, which moves writeBlock on. The index then names the block just
        // filled, both in the output buffer and in the stats ring.
        uint32_t index = musicPlayer.writeBlock;
        RenderBlock();
        if (musicPlayer.stopRequested) break;
        const int16_t* pcm = reinterpret_cast<const int16_t*>(musicPlayer.outputBuffer + OUTPUT_BLOCK_BYTES * index);
        for (uint32_t f = 0; f < MIX_FRAMES; f++) {
            // The sample is widened to int before it is negated, so -32768 becomes 32768 and still
            // counts as clipped.
            int l = pcm[2 * f] < 0 ? -pcm[2 * f] : pcm[2 * f];
            int r = pcm[2 * f + 1] < 0 ? -pcm[2 * f + 1] : pcm[2 * f + 1];
            int a = l > r ? l : r;
            if (a > peak) peak = a;
            if (a >= 32767) clipped++;
            // Quieter than -60 dBFS counts as silence.
            silentRun = a <= 32 ? silentRun + 1 : 0;
            if (silentRun > longestSilence) longestSilence = silentRun;
        }
        frames += MIX_FRAMES;
        int32_t order = int32_t(musicPlayer.statsRing[index].position >> 16);
        // An order may stay or rise by one from block to block. This relies on each order lasting
        // longer than a block, else a skipped number would look like a jump.
        if (order != lastOrder && order != lastOrder + 1) ordersInSequence = false;
        lastOrder = order;
    }
    // The flag is copied and the player put back before the assertions: a failing ASSERT returns,
    // and the changed global state would reach later tests.
    bool ended = musicPlayer.stopRequested != 0;
    UnloadXm();
    musicPlayer.stopRequested = 0;
    musicPlayer.state.noLoop = 0;
    musicPlayer.songEnded = 0;  // else every later render in this process is silence

    ASSERT_TRUE(ended) << "the song did not reach the end of its order list";
    EXPECT_TRUE(ordersInSequence);
    EXPECT_EQ(lastOrder, 53);
    // The last row is not heard with noLoop, and the block it falls in is dropped.
    EXPECT_LE(frames, expected);
    // At most one row of 2664 frames and one block may be missing from the computed length.
    EXPECT_GE(frames + 3 * 888 + MIX_FRAMES, expected);
    EXPECT_LE(longestSilence, 2u * MUSIC_SAMPLE_RATE) << "silent stretch of " << longestSilence << " frames";
    EXPECT_EQ(clipped, 0u);
    // 8192 is a quarter of full scale, about -12 dBFS.
    EXPECT_GT(peak, 8192) << "the render is far too quiet";
}

TEST(Song, LoopsWithoutAGapToItsRestartPosition) {
    std::vector<uint8_t> bytes = CommittedModule();
    ModuleShape m = ReadShape(bytes);
    ASSERT_TRUE(m.ok);
    ASSERT_GT(m.restart, 0u) << "the intro is meant to play once";
    ASSERT_NE(LoadXm(bytes), 0);
    uint64_t songFrames = 0;
    // The frames of one pass through the order list, which puts the jump to the restart position
    // at this offset from the start.
    for (uint8_t p : m.orders) songFrames += uint64_t(m.playedRows[p]) * 3 * 888;

    musicPlayer.state.noLoop = 0;
    musicPlayer.paused = 0;
    musicPlayer.stopRequested = 0;
    musicPlayer.state.masterVolume = 32768;
    musicPlayer.writeBlock = 0;
    // Two seconds either side of the seam, in blocks.
    const uint64_t window = 2 * MUSIC_SAMPLE_RATE / MIX_FRAMES;
    // The seam falls inside this block or on its first frame; the block is counted with the music
    // after the seam.
    const uint64_t seamBlock = songFrames / MIX_FRAMES;
    double before = 0, after = 0;
    uint64_t silentRun = 0, longestSilence = 0;
    int32_t lastOrder = 0, orderAfterEnd = -1;
    for (uint64_t block = 0; block < seamBlock + window && !musicPlayer.stopRequested; block++) {
        uint32_t index = musicPlayer.writeBlock;
        RenderBlock();
        int32_t order = int32_t(musicPlayer.statsRing[index].position >> 16);
        // Only the first order seen after the last one is kept, so later progress through the
        // repeated part does not overwrite it.
        if (lastOrder == int32_t(m.songLength) - 1 && order != lastOrder && orderAfterEnd < 0) orderAfterEnd = order;
        lastOrder = order;
        // Written as a sum because seamBlock - window could wrap in unsigned arithmetic. Orders
        // are followed above from the first block on; the sound is measured only near the seam.
        if (block + window < seamBlock) continue;
        const int16_t* pcm = reinterpret_cast<const int16_t*>(musicPlayer.outputBuffer + OUTPUT_BLOCK_BYTES * index);
        for (uint32_t i = 0; i < 2 * MIX_FRAMES; i++) {
            double v = pcm[i];
            (block < seamBlock ? before : after) += v * v;
        }
        for (uint32_t f = 0; f < MIX_FRAMES; f++) {
            bool quiet = pcm[2 * f] >= -32 && pcm[2 * f] <= 32 && pcm[2 * f + 1] >= -32 && pcm[2 * f + 1] <= 32;
            silentRun = quiet ? silentRun + 1 : 0;
            if (silentRun > longestSilence) longestSilence = silentRun;
        }
    }
    bool stopped = musicPlayer.stopRequested != 0;
    UnloadXm();
    musicPlayer.stopRequested = 0;

    ASSERT_FALSE(stopped);
    EXPECT_EQ(orderAfterEnd, int32_t(m.restart));
    EXPECT_LE(longestSilence, 4800u) << "a gap of " << longestSilence << " frames at the loop";
    // The music goes on at much the same loudness: within 6 dB across the seam.
    ASSERT_GT(before, 0.0);
    // The sums are energies over the same number of blocks on either side, so their ratio needs no
    // averaging. A factor of 4 in energy is about 6 dB.
    EXPECT_GT(after / before, 0.25);
    EXPECT_LT(after / before, 4.0);
}

}  // namespace
