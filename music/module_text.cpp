// The module's texts: tracker name and version, and the instrument and sample
// names, which the loader skips. Read straight from the module's bytes,
// walking the blocks as the loader does (music/loader.cpp) so that every name
// belongs to the instrument or sample the engine plays; no engine state is
// used or changed.
#include <string.h>

#include "engine.h"
#include "little_endian.h"
#include "xm_format.h"

namespace {

// The module's bytes: memory (a resource too) or a file read at offsets.
// Bytes outside the module read as zero.
struct ModuleBytes {
    const uint8_t* data;
    uint32_t size;
    PlatformFile file;
};

void ReadAt(const ModuleBytes& m, int64_t offset, void* destination, uint32_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    memset(out, 0, count);
    if (offset < 0 || offset >= int64_t(m.size)) return;
    uint32_t at = uint32_t(offset);
    uint32_t n = m.size - at < count ? m.size - at : count;
    if (m.file)
        PlatformFileRead(m.file, at, out, n);
    else
        memcpy(out, m.data + at, n);
}

char instrumentNames[256][MUSIC_NAME_BYTES];
char sampleNames[256][XM_INSTRUMENT_SAMPLES][MUSIC_NAME_BYTES];
uint8_t sampleCounts[256];

// Up to `bytes` stored bytes, ended by the first zero.
void TakeName(char* name, const uint8_t* stored, uint32_t bytes) {
    uint32_t n = 0;
    while (n < bytes && stored[n]) {
        name[n] = char(stored[n]);
        n++;
    }
    name[n] = 0;
}

// Where the pattern blocks end: each is 9 header bytes and, unless its packed
// size is 0, rows x channels cells packed as the loader reads them (the
// packed size is not used). A cell at or past the end counts five bytes.
int64_t SkipPatterns(const ModuleBytes& m, int64_t position, uint32_t patterns, uint32_t channels) {
    static uint8_t piece[4096];
    for (uint32_t p = 0; p < patterns; p++) {
        uint8_t h[XM_PATTERN_HEADER_BYTES];
        ReadAt(m, position, h, sizeof h);
        position += XM_PATTERN_HEADER_BYTES;
        uint32_t rows = ReadLe16(h + XM_PATTERN_ROWS_OFFSET);
        if (ReadLe16(h + XM_PATTERN_PACKED_SIZE_OFFSET) == 0) continue;
        if (rows == 0) return -1;  // the loader refuses it
        uint64_t cells = uint64_t(rows) * channels;
        int64_t pieceStart = -1;
        for (uint64_t i = 0; i < cells; i++) {
            if (position >= int64_t(m.size)) {
                position += int64_t(5 * (cells - i));
                break;
            }
            if (pieceStart < 0 || position >= pieceStart + int64_t(sizeof piece)) {
                pieceStart = position;
                ReadAt(m, pieceStart, piece, sizeof piece);
            }
            uint8_t b = piece[position - pieceStart];
            position++;
            if (b & XM_PACKED) {
                for (uint32_t bit = 1; bit <= XM_PACKED_PARAMETER; bit <<= 1)
                    if (b & bit) position++;
            } else {
                position += 4;
            }
        }
    }
    return position;
}

}  // namespace

uint32_t ReadMusicText(uintptr_t module, uintptr_t moduleArg, uint32_t flags, MusicText* text) {
    memset(instrumentNames, 0, sizeof instrumentNames);
    memset(sampleNames, 0, sizeof sampleNames);
    memset(sampleCounts, 0, sizeof sampleCounts);
    if (!text) return 0;
    memset(text, 0, sizeof *text);
    ModuleBytes m = {0, 0, 0};
    if (flags & MUSIC_FROM_MEMORY) {
        m.data = reinterpret_cast<const uint8_t*>(module);
        m.size = moduleArg > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(moduleArg);
    } else if (flags & MUSIC_FROM_FILE) {
        m.file = PlatformFileOpen(reinterpret_cast<const char*>(module), 0);
        if (!m.file) return 0;
        m.size = PlatformFileSize(m.file);
    } else {
        PlatformFindResource(moduleArg, module, &m.data, &m.size);
        if (!m.data) return 0;
    }

    uint8_t h[XM_MODULE_HEADER_BYTES];
    ReadAt(m, 0, h, sizeof h);
    text->identified = memcmp(h, XM_ID_TEXT, XM_ID_TEXT_BYTES) == 0;
    TakeName(text->moduleName, h + XM_MODULE_NAME_OFFSET, XM_MODULE_NAME_BYTES);
    if (text->identified) {
        TakeName(text->trackerName, h + XM_TRACKER_NAME_OFFSET, XM_TRACKER_NAME_BYTES);
        text->version = ReadLe16(h + XM_VERSION_OFFSET);
    }
    text->songLength = ReadLe16(h + XM_SONG_LENGTH_OFFSET);
    memcpy(text->orders, h + XM_ORDERS_OFFSET, XM_ORDERS);

    int64_t position = int64_t(XM_HEADER_SIZE_OFFSET) + ReadLe32(h + XM_HEADER_SIZE_OFFSET);
    position = SkipPatterns(m, position, ReadLe16(h + XM_PATTERNS_OFFSET), h[XM_CHANNELS_OFFSET]);
    uint32_t instruments = h[XM_INSTRUMENTS_OFFSET];  // the low byte, as the loader takes it
    for (uint32_t j = 0; j < instruments && position >= 0; j++) {
        uint8_t ih[XM_INSTRUMENT_HEAD_BYTES];
        ReadAt(m, position, ih, sizeof ih);
        uint32_t samples = ih[XM_INSTRUMENT_SAMPLES_OFFSET];
        uint32_t sampleHeaderSize = ReadLe32(ih + XM_SAMPLE_HEADER_SIZE_OFFSET);
        if (samples > XM_INSTRUMENT_SAMPLES) break;
        if (samples && (sampleHeaderSize > XM_STANDARD_SAMPLE_HEADER_SIZE || sampleHeaderSize < XM_SAMPLE_FIELD_BYTES))
            break;
        text->instruments++;
        TakeName(instrumentNames[j], ih + XM_INSTRUMENT_NAME_OFFSET, XM_INSTRUMENT_NAME_BYTES);
        position += ReadLe32(ih + XM_INSTRUMENT_HEADER_SIZE_OFFSET);
        sampleCounts[j] = uint8_t(samples);
        text->samples += samples;
        // The sample headers, then each sample's data at the lengths they give.
        int64_t data = position + int64_t(samples) * sampleHeaderSize;
        for (uint32_t k = 0; k < samples; k++) {
            uint8_t sh[XM_STANDARD_SAMPLE_HEADER_SIZE] = {0};
            ReadAt(m, position + int64_t(k) * sampleHeaderSize, sh, sampleHeaderSize);
            uint32_t nameBytes = sampleHeaderSize - XM_SAMPLE_FIELD_BYTES;
            TakeName(sampleNames[j][k], sh + XM_SAMPLE_NAME_OFFSET, nameBytes);
            uint32_t is16Bit = (sh[XM_SAMPLE_TYPE_OFFSET] & XM_SAMPLE_16BIT) ? 1 : 0;
            uint32_t length = ReadLe32(sh + XM_SAMPLE_LENGTH_OFFSET) >> is16Bit;
            if (sh[XM_SAMPLE_PACKING_OFFSET] == XM_SAMPLE_PACKING_DELTA4)
                data += 16 + (int64_t(length) + 1) / 2;
            else
                data += int64_t(length) << is16Bit;
        }
        position = data;
    }
    if (m.file) PlatformFileClose(m.file);
    return 1;
}

const char* GetMusicInstrumentName(uint32_t instrument) {
    return instrument < 256 ? instrumentNames[instrument] : "";
}

uint32_t GetMusicSampleCount(uint32_t instrument) {
    return instrument < 256 ? sampleCounts[instrument] : 0;
}

const char* GetMusicSampleName(uint32_t instrument, uint32_t sample) {
    if (instrument >= 256 || sample >= sampleCounts[instrument]) return "";
    return sampleNames[instrument][sample];
}
