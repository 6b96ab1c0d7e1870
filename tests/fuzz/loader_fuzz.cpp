// Loads any byte string as a module through the memory source and renders a
// few blocks of it, in the default dialect or in FT2 mode. For a share of the inputs it loads the bytes once more
// through the file source, which must build the very same records.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "load_xm.h"

namespace {

const int kBlocks = 4;  // about 85 ms of sound
// Channel ticks rendered per input at most: a module of many channels and
// one-frame ticks would otherwise cost a thousand times a common one.
const int64_t kChannelTicks = 8192;

// The channel ticks the next block takes at the song's tick length now.
int64_t BlockCost() {
    const Song& song = musicPlayer.state.song;
    uint32_t frames = song.samplesPerTick ? song.samplesPerTick : 1;
    return int64_t(MIX_FRAMES / frames + 1) * song.channelCount;
}

// The digest is the harness's own work: kept out of the coverage feedback,
// and eight bytes a step, so that it costs little beside the load.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

NO_COVERAGE uint64_t Mix(uint64_t h, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        h = (h ^ word) * 1099511628211ull;
    }
    for (; i < size; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

template <typename T>
NO_COVERAGE uint64_t MixValue(uint64_t h, T value) {
    return Mix(h, &value, sizeof value);
}

// A digest of everything the load built: the song's loaded fields, every
// pattern's cells, every instrument's fields, every sample's fields and frames.
NO_COVERAGE uint64_t LoadedDigest() {
    const Song& song = musicPlayer.state.song;
    uint64_t h = 14695981039346656037ull;
    h = MixValue(h, song.channelCount);
    h = MixValue(h, song.samplesPerTick);
    h = MixValue(h, song.songLength);
    h = MixValue(h, song.restartPosition);
    h = MixValue(h, song.patternCount);
    h = MixValue(h, song.instrumentCount);
    h = MixValue(h, song.flags);
    h = MixValue(h, song.speed);
    h = Mix(h, song.orders, sizeof song.orders);
    h = Mix(h, musicPlayer.state.title, sizeof musicPlayer.state.title);
    for (uint32_t p = 0; p < song.patternCount; p++) {
        const Pattern& pattern = song.patterns[p];
        h = MixValue(h, pattern.rows);
        h = MixValue(h, pattern.packedSize);
        h = MixValue(h, pattern.cells != nullptr);
        if (pattern.cells) h = Mix(h, pattern.cells, size_t(pattern.rows) * song.channelCount * sizeof(Cell));
    }
    uint32_t instruments = uint8_t(song.instrumentCount);
    for (uint32_t j = 0; j < instruments; j++) {
        const Instrument& ins = song.instruments[j];
        h = Mix(h, ins.sampleMap, offsetof(Instrument, fadeout) + sizeof ins.fadeout - offsetof(Instrument, sampleMap));
        for (const Sample* s : ins.samples) {
            h = MixValue(h, s != nullptr);
            if (!s) continue;
            h = Mix(h, s, offsetof(Sample, data));
            h = Mix(h, s->data, (size_t(s->length) + 1) * sizeof(int16_t));
        }
    }
    return h;
}

// The bytes as a file: an in-memory file reached through its /proc path.
int LoadThroughFile(const uint8_t* data, size_t size) {
    int fd = memfd_create("module", 0);
    if (fd < 0) return -1;
    int loaded = -1;
    if (size == 0 || write(fd, data, size) == ssize_t(size)) {
        char name[64];
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        UnloadXm();
        musicPlayer.state.heap = PlatformHeapCreate();
        musicPlayer.state.sourcePosition = 0;
        SelectSource(musicPlayer.state, MUSIC_FROM_FILE);
        musicPlayer.state.source.OpenSource(musicPlayer.state, uintptr_t(name), 0);
        loaded = LoadModule(musicPlayer.state);
        musicPlayer.state.source.CloseSource(musicPlayer.state);
    }
    close(fd);
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file source costs system calls: one input size in eight takes it,
    // so that a reproducer repeats it.
    bool throughFile = size / 2 % 8 == 3;
    // One input size in two plays in FT2 mode (the file load below reads
    // the same flags).
    uint32_t dialect = size / 16 % 2 ? MUSIC_FT2 : 0;
    UnloadXm();
    int loaded = LoadSong(musicPlayer.state, uintptr_t(data), uintptr_t(size), MUSIC_FROM_MEMORY | dialect);
    uint64_t digest = loaded && throughFile ? LoadedDigest() : 0;
    if (loaded) {
        musicPlayer.writeBlock = 0;
        musicPlayer.paused = 0;
        musicPlayer.state.masterVolume = 32768;
        // Odd sizes also take the song-end path, which releases the engine itself.
        musicPlayer.state.noLoop = size & 1;
        musicPlayer.stopRequested = 0;
        int64_t budget = kChannelTicks;
        for (int i = 0; i < kBlocks && musicPlayer.state.heap && (budget -= BlockCost()) >= 0; i++) RenderBlock();
    }
    UnloadXm();
    if (throughFile) {
        int fromFile = LoadThroughFile(data, size);
        if (fromFile >= 0) {
            // Both sources read the same bytes: they must load or refuse alike
            // and build the same records.
            if ((fromFile != 0) != (loaded != 0)) __builtin_trap();
            if (fromFile && LoadedDigest() != digest) __builtin_trap();
        }
        UnloadXm();
    }
    return 0;
}
