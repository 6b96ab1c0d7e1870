// Module sources: memory, the program's raw-data resources, and files read
// through an 8192-byte cache aligned on 8192-byte offsets. Every byte outside
// the source (before its start or past its end) reads as zero.
#include <string.h>

#include "engine.h"

namespace {

const int64_t POSITION_LIMIT = INT32_MAX;  // positions are signed 32-bit

// Stores a position computed in 64 bits back into the signed 32-bit field. One
// beyond its range rests at its limit: a position past the end of every source
// must not wrap around to the module's first bytes and read them again.
void StorePosition(SongState& state, int64_t position) {
    if (position > POSITION_LIMIT) position = POSITION_LIMIT;
    if (position < INT32_MIN) position = INT32_MIN;
    state.sourcePosition = int32_t(position);
}

void OpenMemory(SongState& state, uintptr_t module, uintptr_t moduleArg) {
    state.sourcePosition = 0;
    state.sourceData = reinterpret_cast<const uint8_t*>(module);
    state.sourceLength = moduleArg > uintptr_t(POSITION_LIMIT) ? int32_t(POSITION_LIMIT) : int32_t(moduleArg);
}

void OpenResource(SongState& state, uintptr_t module, uintptr_t moduleArg) {
    const uint8_t* data = 0;
    uint32_t size = 0;
    PlatformFindResource(moduleArg, module, &data, &size);
    state.sourcePosition = 0;
    state.sourceData = data;
    state.sourceLength = data ? int32_t(size > uint32_t(POSITION_LIMIT) ? POSITION_LIMIT : size) : 0;
    if (!data) state.load.failure = ORVMUSIC_ERROR_CANNOT_OPEN;
}

// Copies count bytes from position on; the bytes outside [0, sourceLength) are
// zeros. The position advances by count unless it was already at the end.
void ReadMemory(SongState& state, void* destination, int32_t count) {
    if (count <= 0) return;
    uint8_t* out = static_cast<uint8_t*>(destination);
    int64_t p = state.sourcePosition;
    int64_t length = state.sourceData && state.sourceLength > 0 ? state.sourceLength : 0;
    if (count <= 8 && p >= 0 && p + count <= length) {
        // The loader's many one-byte reads of packed cells.
        const uint8_t* in = state.sourceData + p;
        for (int32_t i = 0; i < count; i++) out[i] = in[i];
        state.sourcePosition = int32_t(p + count);
        return;
    }
    memset(out, 0, size_t(count));
    if (p >= length) return;
    int64_t from = p < 0 ? 0 : p;
    int64_t to = p + count > length ? length : p + count;
    if (to > from) memcpy(out + (from - p), state.sourceData + from, size_t(to - from));
    StorePosition(state, p + count);
}

void CloseNothing(SongState&) {}

void OpenFile(SongState& state, uintptr_t module, uintptr_t) {
    uint32_t reason = 0;
    state.fileHandle = PlatformFileOpen(reinterpret_cast<const char*>(module), &reason);
    if (!state.fileHandle) state.load.failure = reason;
    state.cacheBlock = -1;
    // Not used for reading here: it tells the loader where the module ends.
    state.sourceLength = int32_t(PlatformFileSize(state.fileHandle));
}

// Reads count bytes at file offset `offset`; what the file does not hold
// (before its start, past its end, past 2^31) reads as zero.
void ReadFileAt(SongState& state, int64_t offset, uint8_t* out, int64_t count) {
    memset(out, 0, size_t(count));
    int64_t skip = offset < 0 ? -offset : 0;
    if (skip >= count) return;
    int64_t end = offset + count > POSITION_LIMIT ? POSITION_LIMIT : offset + count;
    int64_t from = offset + skip;
    if (end <= from) return;
    PlatformFileRead(state.fileHandle, uint32_t(from), out + skip, uint32_t(end - from));
}

int64_t BlockStart(int64_t position) {
    return position & ~int64_t(READ_CACHE_BYTES - 1);  // rounds down, also below 0
}

void ReadFileCached(SongState& state, void* destination, int32_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    int64_t position = state.sourcePosition;
    int64_t left = count;
    while (left > 0) {
        int64_t block = state.cacheBlock;
        if (block != -1 && block <= position && position < block + READ_CACHE_BYTES) {
            int64_t n = block + READ_CACHE_BYTES - position;
            if (n > left) n = left;
            memcpy(out, state.readCache + (position - block), size_t(n));
            position += n;
            out += n;
            left -= n;
            if (left == 0) break;
        }
        int64_t direct = BlockStart(position + left) - position;
        if (direct > 0) {
            ReadFileAt(state, position, out, direct);
            position += direct;
            out += direct;
            left -= direct;
        }
        // Also after a read that ends on a block boundary: the next block is cached.
        block = BlockStart(position);
        ReadFileAt(state, block, state.readCache, READ_CACHE_BYTES);
        state.cacheBlock = int32_t(uint32_t(uint64_t(block)));
        if (block != state.cacheBlock) {
            // Beyond the 32-bit range nothing is cached; the rest reads as zero.
            state.cacheBlock = -1;
            memset(out, 0, size_t(left));
            position += left;
            left = 0;
        }
    }
    StorePosition(state, position);
}

void CloseFile(SongState& state) {
    PlatformFileClose(state.fileHandle);
    state.fileHandle = 0;
}

}  // namespace

void SelectSource(SongState& state, uint32_t flags) {
    if (flags & MUSIC_FROM_MEMORY) {
        state.source.OpenSource = OpenMemory;
        state.source.ReadSource = ReadMemory;
        state.source.CloseSource = CloseNothing;
    } else if (flags & MUSIC_FROM_FILE) {
        state.source.OpenSource = OpenFile;
        state.source.ReadSource = ReadFileCached;
        state.source.CloseSource = CloseFile;
    } else {
        state.source.OpenSource = OpenResource;
        state.source.ReadSource = ReadMemory;
        state.source.CloseSource = CloseNothing;
    }
}

void SeekSource(SongState& state, int32_t offset, int relative) {
    if (relative)
        StorePosition(state, int64_t(state.sourcePosition) + offset);
    else
        state.sourcePosition = offset;
}
