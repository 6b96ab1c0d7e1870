// The module sources: memory, resource and cached file reads, and the seek.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include "load_xm.h"

// The native build's resource 1 (platform_posix.cpp).
extern const uint8_t embeddedMusic[];
extern const uint32_t embeddedMusicSize;

namespace {

// The product alone repeats every 256 bytes; the shifted term tells those pages apart. Offsets 0
// and 256 give 0 and 1, and bytes 8192 apart differ too, so data from a wrong cache block shows.
// The pattern repeats only after 65536 bytes, beyond the 40000 of the test file.
uint8_t FileByte(int64_t offset) {
    return uint8_t((offset * 7) ^ (offset >> 8));
}

// A temporary file of `size` bytes, byte i = FileByte(i); removed by the test.
std::string MakeFile(size_t size) {
    // mkstemp fills in the X's, so the array must be writable and holds the real path afterwards.
    char name[] = "/tmp/orvalis_source_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = FileByte(int64_t(i));
    EXPECT_EQ(write(fd, bytes.data(), size), ssize_t(size));
    close(fd);
    return name;
}

// Reads through whichever source is selected. The 0xEE filling shows bytes that the read left
// untouched, and at least one byte is kept so that a count of 0 or less still has a valid buffer
// to inspect.
void Read(std::vector<uint8_t>& out, int32_t count) {
    out.assign(size_t(count > 0 ? count : 1), 0xEE);
    musicPlayer.state.source.ReadSource(musicPlayer.state, out.data(), count);
}

TEST(Source, SelectByFlags) {
    struct Case { uint32_t flags; int kind; } cases[] = {  // 0 resource, 1 memory, 2 file
        {0, 0}, {4, 0}, {8, 0}, {0x10, 0}, {1, 1}, {3, 1}, {1 | 8 | 0x10, 1}, {2, 2}, {2 | 4, 2},
    };
    // A kind is known by its function pointers. One selection for each kind gives the reference
    // set, and the cases are compared with it: 3 asks for memory and file together, and memory
    // wins.
    MusicSource kinds[3];
    SelectSource(musicPlayer.state, 0);
    kinds[0] = musicPlayer.state.source;
    SelectSource(musicPlayer.state, MUSIC_FROM_MEMORY);
    kinds[1] = musicPlayer.state.source;
    SelectSource(musicPlayer.state, MUSIC_FROM_FILE);
    kinds[2] = musicPlayer.state.source;
    EXPECT_NE(kinds[0].OpenSource, kinds[1].OpenSource);
    EXPECT_NE(kinds[1].OpenSource, kinds[2].OpenSource);
    EXPECT_EQ(kinds[0].ReadSource, kinds[1].ReadSource);  // resource and memory share the read
    EXPECT_NE(kinds[1].ReadSource, kinds[2].ReadSource);
    for (const Case& c : cases) {
        SelectSource(musicPlayer.state, c.flags);
        EXPECT_EQ(musicPlayer.state.source.OpenSource, kinds[c.kind].OpenSource) << c.flags;
        EXPECT_EQ(musicPlayer.state.source.ReadSource, kinds[c.kind].ReadSource) << c.flags;
        EXPECT_EQ(musicPlayer.state.source.CloseSource, kinds[c.kind].CloseSource) << c.flags;
    }
}

// Bytes outside the block read as zero; the position moves by the full count,
// except that a read from at or past the end leaves it where it is.
TEST(Source, MemoryReads) {
    // The values are 1 to 100, never 0, so a zero in the output can only be padding.
    std::vector<uint8_t> block(100);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(i + 1);
    // First case: bytes 96 to 99 are copied, six zeros follow, and the position still moves by 10
    // to 106. In the last case adding the count would overflow, and the rule for reads past the
    // end keeps the position still.
    struct Case { int32_t position, count, copied, copiedFrom, positionAfter; } cases[] = {
        {96, 10, 4, 96, 106},
        {106, 10, 0, 0, 106},
        {100, 1, 0, 0, 100},
        {0, 100, 100, 0, 100},
        {0, 0, 0, 0, 0},
        {5, -3, 0, 0, 5},
        {-4, 10, 6, 0, 6},      // before the start: 4 zeros, then bytes 0..5
        {-20, 10, 0, 0, -10},
        {INT32_MAX - 2, 8, 0, 0, INT32_MAX - 2},
    };
    SelectSource(musicPlayer.state, MUSIC_FROM_MEMORY);
    for (const Case& c : cases) {
        // For a memory source the name argument carries the block's address and the module
        // argument its length.
        musicPlayer.state.source.OpenSource(musicPlayer.state, uintptr_t(block.data()), block.size());
        SeekSource(musicPlayer.state, c.position, 0);
        std::vector<uint8_t> out;
        Read(out, c.count);
        EXPECT_EQ(musicPlayer.state.sourcePosition, c.positionAfter) << c.position << "+" << c.count;
        if (c.count <= 0) {
            EXPECT_EQ(out[0], 0xEE) << "a read of nothing writes nothing";
            continue;
        }
        // The number of zeros due before the block starts. Position -4 gives 4, so output byte 4
        // is block byte 0; with -20 and a count of 10 the lead is longer than the read, and
        // nothing is copied.
        int32_t lead = c.position < 0 ? -c.position : 0;
        for (int32_t i = 0; i < c.count; i++) {
            bool copied = i >= lead && i - lead < c.copied;
            uint8_t want = copied ? block[size_t(c.copiedFrom + i - lead)] : 0;
            EXPECT_EQ(out[size_t(i)], want) << c.position << "+" << c.count << " byte " << i;
        }
        musicPlayer.state.source.CloseSource(musicPlayer.state);
    }
}

TEST(Source, SeekAbsoluteAndRelative) {
    struct Case { int32_t start, offset; int relative; int32_t after; } cases[] = {
        {100, 20, 0, 20}, {100, -4, 1, 96}, {100, 50, 1, 150}, {0, -4, 1, -4},
        // Past either end of the range a position rests at its limit instead of wrapping.
        {INT32_MAX, 1, 1, INT32_MAX}, {INT32_MAX - 1, INT32_MAX, 1, INT32_MAX}, {INT32_MIN, -1, 1, INT32_MIN},
    };
    // No source is opened, as seeking is plain arithmetic on the position. It is not held to the
    // source's length or to 0: a relative step of -4 from 0 gives -4.
    for (const Case& c : cases) {
        musicPlayer.state.sourcePosition = c.start;
        SeekSource(musicPlayer.state, c.offset, c.relative);
        EXPECT_EQ(musicPlayer.state.sourcePosition, c.after) << c.start << " " << c.offset;
    }
}

// Resource 1 of the program itself is the embedded module; nothing else exists.
TEST(Source, Resources) {
    struct Case { uintptr_t name, module; bool found; } cases[] = {
        {1, 0, true}, {2, 0, false}, {0, 0, false}, {1, 0x400000, false},
        {uintptr_t("MUSIC"), 0, false},
    };
    SelectSource(musicPlayer.state, 0);
    for (const Case& c : cases) {
        // Any value but 0 would do: it shows that opening resets the position, also when the
        // resource is not found.
        musicPlayer.state.sourcePosition = 77;
        musicPlayer.state.source.OpenSource(musicPlayer.state, c.name, c.module);
        EXPECT_EQ(musicPlayer.state.sourcePosition, 0);
        // An unknown resource is no error here. It opens as a source of length 0, and the read
        // below then gives only zeros.
        EXPECT_EQ(musicPlayer.state.sourceLength, c.found ? int32_t(embeddedMusicSize) : 0) << c.name;
        std::vector<uint8_t> out;
        Read(out, 64);
        for (size_t i = 0; i < 64; i++)
            EXPECT_EQ(out[i], c.found && i < embeddedMusicSize ? embeddedMusic[i] : 0) << c.name << " " << i;
        musicPlayer.state.source.CloseSource(musicPlayer.state);
    }
}

class FileSource : public ::testing::Test {
protected:
    void SetUp() override {
        // 40000 bytes are four full cache blocks of 8192 and a last one, from 32768, with only
        // 7232 bytes in it.
        path = MakeFile(40000);
        SelectSource(musicPlayer.state, MUSIC_FROM_FILE);
        musicPlayer.state.sourcePosition = 0;
        musicPlayer.state.source.OpenSource(musicPlayer.state, uintptr_t(path.c_str()), 0);
        // The count is global and keeps growing, so the tests work with differences from this
        // value, taken after the open.
        reads = platformFileReads;
    }
    void TearDown() override {
        musicPlayer.state.source.CloseSource(musicPlayer.state);
        unlink(path.c_str());
    }
    // System reads since the last call.
    uint32_t NewReads() {
        // Each call also starts a new count, so a test can call it just to drop the reads of its
        // preparation.
        uint32_t n = platformFileReads - reads;
        reads = platformFileReads;
        return n;
    }
    // Offsets before the file or past its end are expected to read as zero.
    void ExpectFileBytes(const std::vector<uint8_t>& out, int64_t from, int32_t count, int64_t fileSize = 40000) {
        for (int32_t i = 0; i < count; i++) {
            int64_t at = from + i;
            uint8_t want = at >= 0 && at < fileSize ? FileByte(at) : 0;
            ASSERT_EQ(out[size_t(i)], want) << "offset " << at;
        }
    }
    std::string path;
    uint32_t reads = 0;
};

TEST_F(FileSource, FirstReadFillsTheCache) {
    // -1 means that no block is cached; otherwise cacheBlock is the file offset of the cached
    // block's first byte.
    EXPECT_EQ(musicPlayer.state.cacheBlock, -1);
    std::vector<uint8_t> out;
    Read(out, 336);
    ExpectFileBytes(out, 0, 336);
    EXPECT_EQ(NewReads(), 1u);
    EXPECT_EQ(musicPlayer.state.cacheBlock, 0);
    EXPECT_EQ(musicPlayer.state.sourcePosition, 336);
    // The whole block of 8192 was fetched although only 336 bytes were asked for, which is why the
    // next read needs no system call.
    for (int i = 0; i < 8192; i++) ASSERT_EQ(musicPlayer.state.readCache[i], FileByte(i)) << i;
    Read(out, 1000);  // from the cache alone
    ExpectFileBytes(out, 336, 1000);
    EXPECT_EQ(NewReads(), 0u);
}

// 20000 bytes at 100 with another block cached: bytes 100..16383 straight into
// the destination, then block 16384 cached and 3716 bytes copied from it.
TEST_F(FileSource, LongReadGoesDirect) {
    std::vector<uint8_t> out;
    // 30000 lies in the block from 24576, so the cache holds nothing that the long read could use.
    SeekSource(musicPlayer.state, 30000, 0);
    Read(out, 1);
    EXPECT_EQ(musicPlayer.state.cacheBlock, 24576);
    NewReads();
    SeekSource(musicPlayer.state, 100, 0);
    Read(out, 20000);
    ExpectFileBytes(out, 100, 20000);
    // One read of 16284 bytes up to the block border at 16384, and one for the block there, which
    // supplies the other 3716.
    EXPECT_EQ(NewReads(), 2u);
    EXPECT_EQ(musicPlayer.state.cacheBlock, 16384);
    EXPECT_EQ(musicPlayer.state.sourcePosition, 20100);
    for (int i = 0; i < 8192; i++) ASSERT_EQ(musicPlayer.state.readCache[i], FileByte(16384 + i)) << i;
}

TEST_F(FileSource, ReadEndingOnABoundaryCachesTheNextBlock) {
    std::vector<uint8_t> out;
    SeekSource(musicPlayer.state, 100, 0);
    // 100 + 8092 = 8192, exactly the border. The second system read fetches the next block
    // although none of its bytes was asked for, and the 10 bytes after it then come from the
    // cache.
    Read(out, 8092);
    ExpectFileBytes(out, 100, 8092);
    EXPECT_EQ(NewReads(), 2u);
    EXPECT_EQ(musicPlayer.state.cacheBlock, 8192);
    Read(out, 10);
    ExpectFileBytes(out, 8192, 10);
    EXPECT_EQ(NewReads(), 0u);
}

TEST_F(FileSource, StepBackServedFromTheCacheInsideTheBlock) {
    struct Case { int32_t position; uint32_t reads; int32_t block; } cases[] = {
        {5000, 0, 0},      // 4996 lies in cached block 0
        {8192, 2, 8192},   // 8188 is outside cached 8192: 4 bytes direct, 8192 cached again
        {4, 0, 0},
        {2, 1, 0},         // -2: two zeros from before the file, block 0 again
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        SeekSource(musicPlayer.state, c.position, 0);
        Read(out, 1);
        NewReads();
        // The one-byte read has put the position at c.position + 1, so a step of -5 leads to
        // c.position - 4: from 8192 to 8188.
        SeekSource(musicPlayer.state, -5, 1);
        Read(out, 4);
        ExpectFileBytes(out, c.position - 4, 4);
        EXPECT_EQ(NewReads(), c.reads) << c.position;
        EXPECT_EQ(musicPlayer.state.cacheBlock, c.block) << c.position;
    }
}

// The cache never hands out bytes of an earlier block past the end of the file.
TEST_F(FileSource, PastTheEndReadsZeros) {
    struct Case { int32_t position, count; } cases[] = {
        {39990, 20}, {39999, 2}, {40000, 100}, {45000, 9000}, {39000, 30000}, {100000, 8},
    };
    for (const Case& c : cases) {
        // With the cache marked empty the next read has to fill it again. The 0xEE bytes would
        // show up if the part of a block beyond the file's end were handed out without being
        // cleared.
        memset(musicPlayer.state.readCache, 0xEE, sizeof musicPlayer.state.readCache);
        musicPlayer.state.cacheBlock = -1;
        std::vector<uint8_t> out;
        SeekSource(musicPlayer.state, c.position, 0);
        Read(out, c.count);
        ExpectFileBytes(out, c.position, c.count);
        // Unlike the memory source, a file read moves the position by the full count even when it
        // starts past the end.
        EXPECT_EQ(musicPlayer.state.sourcePosition, c.position + c.count);
        Read(out, 10);  // again, from what was cached
        ExpectFileBytes(out, c.position + c.count, 10);
    }
}

TEST(Source, MissingFileReadsZeros) {
    SelectSource(musicPlayer.state, MUSIC_FROM_FILE);
    musicPlayer.state.sourcePosition = 0;
    musicPlayer.state.source.OpenSource(musicPlayer.state, uintptr_t("/nonexistent/orvalis/module.xm"), 0);
    EXPECT_EQ(musicPlayer.state.fileHandle, nullptr);
    // As above, filler that must not reach the output when no file stands behind the source.
    memset(musicPlayer.state.readCache, 0xEE, sizeof musicPlayer.state.readCache);
    std::vector<uint8_t> out;
    Read(out, 400);
    for (uint8_t b : out) ASSERT_EQ(b, 0);
    musicPlayer.state.source.CloseSource(musicPlayer.state);
    // As a module: nothing but zeros, no channels, refused.
    musicPlayer.state.heap = PlatformHeapCreate();
    // LoadModule is called directly here, so the test does the steps before it itself: a heap, a
    // position of 0 and an open source.
    musicPlayer.state.sourcePosition = 0;
    musicPlayer.state.source.OpenSource(musicPlayer.state, uintptr_t("/nonexistent/orvalis/module.xm"), 0);
    EXPECT_EQ(LoadModule(musicPlayer.state), 0);
    musicPlayer.state.source.CloseSource(musicPlayer.state);
    UnloadXm();
}

// The same module read from a file (through the cache and its direct spans)
// and from memory loads to the same records.
TEST(Source, FileAndMemoryLoadTheSame) {
    XmModule m;
    m.orders = {0, 1, 0};
    m.channels = 8;
    for (int p = 0; p < 2; p++) {
        XmPattern pat;
        // Every third row gets one cell, and its channel shifts with the pattern number, so the
        // two patterns differ and a mix-up between them would show.
        for (int r = 0; r < 64; r += 3) pat.Set(r, (r + p) % 8, XmCell{uint8_t(r + 1), 1, uint8_t(r), 0x0A, 0x21}, 8);
        m.patterns.push_back(pat);
    }
    XmInstrument ins;
    for (int k = 0; k < 3; k++) {
        XmSample s;
        s.bits = k == 1 ? 16 : 8;
        // Values stay within -100 to 99, which fits an 8-bit sample as well as the 16-bit one.
        for (int i = 0; i < 9000 + 3000 * k; i++) s.frames.push_back((i * (k + 3)) % 200 - 100);
        ins.samples.push_back(s);
    }
    ins.headerSize = 241;
    ins.sampleHeaderSize = 18;
    m.instruments = {ins};
    std::vector<uint8_t> image = BuildXm(m);
    // The image has to span several cache blocks of 8192, or the file load would not use the
    // direct reads.
    ASSERT_GT(image.size(), 30000u);
    char name[] = "/tmp/orvalis_module_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, image.data(), image.size()), ssize_t(image.size()));
    close(fd);

    ASSERT_NE(LoadXm(image), 0);
    // Cells and frames are copied out because the first module is unloaded before the second load.
    std::vector<Cell> memoryCells(64 * 8);
    memcpy(memoryCells.data(), musicPlayer.state.song.patterns[1].cells, sizeof(Cell) * 64 * 8);
    std::vector<std::vector<int16_t>> memoryFrames;
    for (int k = 0; k < 3; k++) {
        const Sample* s = musicPlayer.state.song.instruments[0].samples[k];
        // The three frames after the sample's length are part of the loaded data and are compared
        // too.
        memoryFrames.emplace_back(s->data, s->data + s->length + 3);
    }
    UnloadXm();

    musicPlayer.state.heap = PlatformHeapCreate();
    musicPlayer.state.sourcePosition = 0;
    SelectSource(musicPlayer.state, MUSIC_FROM_FILE);
    musicPlayer.state.source.OpenSource(musicPlayer.state, uintptr_t(name), 0);
    int loaded = LoadModule(musicPlayer.state);
    musicPlayer.state.source.CloseSource(musicPlayer.state);
    // Deleted before the assertion, which would otherwise leave the file behind when the load
    // fails.
    unlink(name);
    ASSERT_NE(loaded, 0);
    EXPECT_EQ(memcmp(memoryCells.data(), musicPlayer.state.song.patterns[1].cells, sizeof(Cell) * 64 * 8), 0);
    for (int k = 0; k < 3; k++) {
        const Sample* s = musicPlayer.state.song.instruments[0].samples[k];
        // The lengths must match before memcmp, which would read past the shorter buffer.
        ASSERT_EQ(s->length + 3, memoryFrames[size_t(k)].size());
        EXPECT_EQ(memcmp(s->data, memoryFrames[size_t(k)].data(), 2 * (s->length + 3)), 0) << k;
        // Checked against the generator, because two loads that are wrong in the same way would
        // still be equal. 8-bit samples are widened by 256: for k = 0 the last frame is 8999 * 3 %
        // 200 - 100 = 97, stored as 24832. The 16-bit sample keeps its values.
        EXPECT_EQ(s->data[s->length - 1], int16_t(((s->length - 1) * (k + 3) % 200 - 100) * (k == 1 ? 1 : 256)));
    }
    UnloadXm();
}

}  // namespace
