// The XM loader: turns the selected source's bytes into the Song and its
// records in the private heap. Module files are outside input: every count is
// checked against the record that holds it, every count that sizes a block is
// checked against the bytes the module still holds, and bytes past the end
// read as zero. The heap thus stays within a small multiple of the module's
// size plus a fixed amount (README, "Memory").
#include <string.h>

#include "engine.h"
#include "little_endian.h"

namespace {

const uint32_t kMaxSamples = 16;         // Instrument::samples
const uint32_t kMaxPoints = 12;          // per envelope
const uint32_t kMaxSampleHeader = 40;
const uint32_t kMinSampleHeader = 18;    // the fields used
const uint32_t kModuleHeaderBytes = 336;
const uint32_t kInstrumentHeadBytes = 33;
const uint32_t kInstrumentHeaderBytes = 241;
const uint32_t kSpareFrames = SAMPLE_GUARD_FRAMES;  // after every sample's frames; sizes its padding
const uint32_t kEmptyPatternRows = 64;
const uint8_t kDeltaPacking = 0xAD;

// What a module cut short keeps of the data it lacks, per load: the missing
// cells of the pattern the end falls in, and missing sample frames (silent).
// A file a few bytes short thus plays as it always did; a small file claiming
// more than this is cut (samples) or refused (patterns) instead of sizing
// blocks by the claim.
const uint64_t kMissingCellsKept = 65536;       // a 256-row pattern of 255 channels
const uint64_t kMissingFramesKept = 1u << 18;   // 512 KiB of silence

// This load's remaining allowances (above).
uint64_t missingCellsLeft;
uint64_t missingFramesLeft;

// How one sample's data lies in the source, worked out from all the headers
// of its instrument before any block is allocated.
struct SamplePlan {
    Sample* sample;
    uint32_t length;     // frames the header claims (after the 16-bit halving)
    uint8_t is16Bit;
    uint8_t packing;
    int64_t dataStart;   // source position of the sample's first data byte
    uint64_t dataBytes;  // bytes its data takes in the file
    uint64_t heldBytes;  // of those, bytes the source holds
};

void Read(void* destination, int32_t count) {
    musicPlayer.source.ReadSource(destination, count);
}

// Moves the read position to an absolute position computed in 64 bits. One
// beyond what a position holds rests at the largest, past the end of every
// source, instead of wrapping back into the module.
void SeekTo(int64_t position) {
    if (position > INT32_MAX) position = INT32_MAX;
    if (position < INT32_MIN) position = INT32_MIN;
    SeekSource(int32_t(position), 0);
}

// Bytes of the module from `position` on (every source kind records the
// module's length in sourceLength).
uint64_t BytesLeftAt(int64_t position) {
    int64_t from = position < 0 ? 0 : position;
    int64_t left = int64_t(musicPlayer.sourceLength) - from;
    return left > 0 ? uint64_t(left) : 0;
}

uint64_t BytesLeft() {
    return BytesLeftAt(musicPlayer.sourcePosition);
}

size_t AlignUp(size_t n, size_t alignment) {
    return (n + alignment - 1) / alignment * alignment;
}

// ---- Header and orders -------------------------------------------------------

// The 20-byte module name as the title: printable bytes only, then four zeros.
void TakeTitle(const uint8_t* name) {
    char* title = musicPlayer.title;
    uint32_t titleLength = 0;
    for (uint32_t i = 0; i < 20; i++) {
        uint8_t c = name[i];
        if (c >= 0x20 && c <= 0x7F) title[titleLength++] = char(c);
    }
    memset(title + titleLength, 0, 4);
}

// The highest pattern that an order entry which can play names: the first
// songLength entries, entry 0 alone for a song length of 0.
uint32_t HighestOrder(const uint8_t* orders, uint32_t songLength) {
    uint32_t highest = orders[0];
    for (uint32_t i = 1; i < songLength; i++)
        if (orders[i] > highest) highest = orders[i];
    return highest;
}

// One block for the song's tables: voices, channels, patterns, instruments.
// It always holds one instrument: the sequencer reads instrument 0 even in a
// module that has none. Every count here is at most 16 bits, so the block
// stays within a fixed size whatever the file claims.
int AllocateTables(uint32_t channels, uint32_t patternCount, uint32_t instrumentCount) {
    Song& song = musicPlayer.song;
    uint32_t instrumentRecords = instrumentCount ? instrumentCount : 1;
    size_t voicesAt = 0;
    size_t channelsAt = AlignUp(voicesAt + 2 * channels * sizeof(Voice), alignof(Channel));
    size_t patternsAt = AlignUp(channelsAt + channels * sizeof(Channel), alignof(Pattern));
    size_t instrumentsAt = AlignUp(patternsAt + patternCount * sizeof(Pattern), alignof(Instrument));
    size_t tableBytes = instrumentsAt + instrumentRecords * sizeof(Instrument);
    uint8_t* tables = static_cast<uint8_t*>(AllocZeroed(tableBytes));
    if (!tables) return 0;
    song.voices = reinterpret_cast<Voice*>(tables + voicesAt);
    song.channels = reinterpret_cast<Channel*>(tables + channelsAt);
    song.patterns = reinterpret_cast<Pattern*>(tables + patternsAt);
    song.instruments = reinterpret_cast<Instrument*>(tables + instrumentsAt);
    song.channelCount = channels;
    for (uint32_t i = 0; i < channels; i++) {
        song.voices[2 * i].stepInt = 1;
        song.channels[i].voice = &song.voices[2 * i];
    }
    return 1;
}

// Reads the module header and the order table, sets the song's fields and
// allocates its tables. Returns the file's pattern count in *filePatterns and
// the highest pattern played in *highest; 0 when the module does not fit.
int LoadHeader(uint32_t* filePatterns, uint32_t* highest) {
    Song& song = musicPlayer.song;
    uint8_t h[kModuleHeaderBytes];
    Read(h, kModuleHeaderBytes);
    uint32_t headerSize = ReadLe32(h + 60);
    uint32_t songLength = ReadLe16(h + 64);
    uint32_t channels = h[68];
    if (channels == 0 || songLength > 256) return 0;
    // The size counts from offset 60; a size beyond the module leaves nothing.
    SeekTo(int64_t(60) + headerSize);
    TakeTitle(h + 17);

    // Every order entry that can play names a Pattern, also in a module
    // without patterns, whose entries all become empty patterns.
    const uint8_t* orders = h + 80;
    *filePatterns = ReadLe16(h + 70);
    *highest = HighestOrder(orders, songLength);
    uint32_t patternCount = *filePatterns > *highest + 1 ? *filePatterns : *highest + 1;
    if (!AllocateTables(channels, patternCount, h[72])) return 0;

    song.songLength = uint16_t(songLength);
    song.restartPosition = ReadLe16(h + 66);
    song.headerChannels = h[68];
    song.globalVolumeSlide = h[69];
    song.patternCount = uint16_t(patternCount);
    song.instrumentCount = ReadLe16(h + 72);
    song.flags = ReadLe16(h + 74);
    song.defaultTempo = ReadLe16(h + 76);
    song.defaultBpm = ReadLe16(h + 78);
    memcpy(song.orders, orders, 256);
    SetBpm(song.defaultBpm);
    song.globalVolume = 64;
    song.speed = song.defaultTempo;
    song.version = ReadLe16(h + 58);
    ChooseDialect(musicPlayer.openFlags, h + 38);
    return 1;
}

// ---- Patterns ------------------------------------------------------------------

// Reads the cells of one pattern, rows x channelCount of them, from pieces of
// the packed data read kCellPiece bytes at a time (a read per cell would cost
// more than the rest of the load). At the end of the source the rest stay
// empty: each would read as five zero bytes (a plain cell), so the position
// moves on by that much without reading them. A cell begun before the end
// reads its missing bytes as zeros.
const uint32_t kCellPiece = 4096;
const uint32_t kCellBytes = 6;  // the longest packed cell

void ReadCells(Cell* cells, size_t count, uint32_t instrumentLimit) {
    uint8_t piece[kCellPiece + kCellBytes];
    int64_t position = musicPlayer.sourcePosition;
    size_t i = 0;
    while (i < count) {
        uint64_t left = BytesLeftAt(position);
        if (left == 0) {
            SeekTo(position + 5 * int64_t(count - i));
            return;
        }
        uint32_t held = left < kCellPiece ? uint32_t(left) : kCellPiece;
        SeekTo(position);
        Read(piece, int32_t(held));
        memset(piece + held, 0, kCellBytes);
        // Whole cells only, unless the piece reaches the source's end.
        uint32_t limit = held == left ? held : held - kCellBytes + 1;
        uint32_t at = 0;
        for (; i < count && at < limit; i++) {
            Cell& cell = cells[i];
            uint8_t b = piece[at++];
            if (b & 0x80) {
                if (b & 1) cell.note = piece[at++];
                if (b & 2) cell.instrument = piece[at++];
                if (b & 4) cell.volume = piece[at++];
                if (b & 8) cell.effect = piece[at++];
                if (b & 16) cell.parameter = piece[at++];
            } else {
                cell.note = b;
                cell.instrument = piece[at];
                cell.volume = piece[at + 1];
                cell.effect = piece[at + 2];
                cell.parameter = piece[at + 3];
                at += 4;
            }
            if (cell.instrument > instrumentLimit) cell.instrument = 0;
        }
        position += at;
    }
    SeekTo(position);
}

// The file's patterns, then the empty ones that the order list names beyond
// them. 0 when a block fails or a pattern claims far more cells than the
// module holds (every cell takes at least one byte).
int LoadPatterns(uint32_t filePatterns, uint32_t highest) {
    Song& song = musicPlayer.song;
    uint32_t channels = song.channelCount;
    uint32_t instrumentLimit = uint8_t(song.instrumentCount);
    for (uint32_t p = 0; p < filePatterns; p++) {
        Pattern& pattern = song.patterns[p];
        int64_t start = musicPlayer.sourcePosition;
        uint8_t ph[9];
        Read(ph, 9);
        pattern.rows = ReadLe16(ph + 5);
        pattern.packedSize = ReadLe16(ph + 7);
        if (song.dialect.patternHeaderLength) {
            // FT2 reads the header, then skips to where its length says the
            // data begins; files of version 0x0102 hold a one-byte row count.
            uint32_t read = 9;
            if (song.version == 0x0102) {
                pattern.rows = ph[5];
                pattern.packedSize = ReadLe16(ph + 6);
                read = 8;
            }
            uint32_t length = ReadLe32(ph);
            SeekTo(start + (length > read ? int64_t(length) : int64_t(read)));
        }
        if (pattern.packedSize == 0) continue;
        if (pattern.rows == 0) return 0;
        uint64_t count = uint64_t(pattern.rows) * channels;
        uint64_t left = BytesLeft();
        if (count > left) {
            if (count - left > missingCellsLeft) return 0;
            missingCellsLeft -= count - left;
        }
        uint64_t bytes = count * sizeof(Cell);
        if (bytes != uint64_t(size_t(bytes))) return 0;  // beyond a 32-bit build's address space
        pattern.cells = static_cast<Cell*>(AllocZeroed(size_t(bytes)));
        if (!pattern.cells) return 0;
        ReadCells(pattern.cells, size_t(count), instrumentLimit);
    }
    if (highest < filePatterns) return 1;
    // 64 empty rows each; nothing writes cells, so they share one block.
    Cell* empty = static_cast<Cell*>(AllocZeroed(kEmptyPatternRows * channels * sizeof(Cell)));
    if (!empty) return 0;
    for (uint32_t p = filePatterns; p <= highest; p++) {
        Pattern& pattern = song.patterns[p];
        pattern.rows = kEmptyPatternRows;
        pattern.packedSize = 0;
        pattern.cells = empty;
    }
    return 1;
}

// ---- Instruments and samples -------------------------------------------------------

// Clamps an envelope's point count to the record and turns off the sustain or
// loop whose point index lies beyond the points in use.
void CheckEnvelope(uint8_t* points, uint8_t* type, uint8_t sustain, uint8_t loopStart, uint8_t loopEnd) {
    if (*points > kMaxPoints) *points = kMaxPoints;
    if (sustain >= *points) *type &= uint8_t(~2u);
    if (loopStart >= *points || loopEnd >= *points) *type &= uint8_t(~4u);
    if (*points < 2) *type = 0;
}

// Instrument header bytes 33..240 (at `h`, offset 0 = byte 33) into ins.
void TakeInstrumentFields(Instrument* ins, const uint8_t* h) {
    memcpy(ins->sampleMap, h, 96);
    for (uint32_t i = 0; i < kMaxPoints; i++) {
        ins->volumeEnvelope[i].x = ReadLe16(h + 96 + 4 * i);
        ins->volumeEnvelope[i].y = ReadLe16(h + 98 + 4 * i);
        ins->panningEnvelope[i].x = ReadLe16(h + 144 + 4 * i);
        ins->panningEnvelope[i].y = ReadLe16(h + 146 + 4 * i);
    }
    const uint8_t* b = h + 192;
    ins->volumePoints = b[0];
    ins->panningPoints = b[1];
    ins->volumeSustain = b[2];
    ins->volumeLoopStart = b[3];
    ins->volumeLoopEnd = b[4];
    ins->panningSustain = b[5];
    ins->panningLoopStart = b[6];
    ins->panningLoopEnd = b[7];
    ins->volumeType = b[8];
    ins->panningType = b[9];
    ins->vibratoType = b[10];
    ins->vibratoSweep = b[11];
    ins->vibratoDepth = b[12];
    ins->vibratoRate = b[13];
    ins->fadeout = ReadLe16(b + 14);
}

// Where the sample of header `h` lies: its data starts at dataStart.
void PlanSample(SamplePlan* plan, const uint8_t* h, int64_t dataStart) {
    plan->is16Bit = (h[14] >> 4) & 1;
    plan->packing = h[17];
    plan->length = plan->is16Bit ? ReadLe32(h) / 2 : ReadLe32(h);
    plan->dataStart = dataStart;
    if (plan->packing == kDeltaPacking)
        plan->dataBytes = 16 + (uint64_t(plan->length) + 1) / 2;
    else
        plan->dataBytes = uint64_t(plan->length) << plan->is16Bit;
    uint64_t left = BytesLeftAt(dataStart);
    plan->heldBytes = plan->dataBytes < left ? plan->dataBytes : left;
}

// Frames of data the source holds for the planned sample (one more than its
// length for 4-bit data of odd length held whole).
uint64_t HeldFrames(const SamplePlan* plan) {
    if (plan->packing == kDeltaPacking) return plan->heldBytes > 16 ? 2 * (plan->heldBytes - 16) : 0;
    return plan->heldBytes >> plan->is16Bit;
}

// Builds the Sample of header `h` (at least 18 bytes) for its plan. Its block
// holds the frames the source has, the missing ones that this load still
// keeps (silent), and the spare frames; a sample claiming more is cut there,
// and its loop prepared for the frames kept. 0 when the block fails.
Sample* PrepareSample(const uint8_t* h, const SamplePlan* plan) {
    uint64_t held = HeldFrames(plan);
    uint32_t length = plan->length;
    if (held < length) {
        uint64_t missing = length - held;
        if (missing > missingFramesLeft) missing = missingFramesLeft;
        missingFramesLeft -= missing;
        length = uint32_t(held + missing);
    }
    uint32_t loopStart = plan->is16Bit ? ReadLe32(h + 4) / 2 : ReadLe32(h + 4);
    uint32_t loopLength = plan->is16Bit ? ReadLe32(h + 8) / 2 : ReadLe32(h + 8);
    if (loopStart >= length) loopStart = length;
    if (uint64_t(loopStart) + loopLength >= length) loopLength = length - loopStart;
    uint8_t loopType = h[14] & 3;
    if (loopType == 0 || loopLength == 0) {
        loopStart = 0;
        loopLength = length;
        loopType = 0;
    }
    uint64_t bytes = offsetof(Sample, data) + (uint64_t(length) + kSpareFrames) * sizeof(int16_t);
    if (bytes != uint64_t(size_t(bytes))) return 0;  // beyond a 32-bit build's address space
    Sample* sample = static_cast<Sample*>(AllocZeroed(size_t(bytes)));
    if (!sample) return 0;
    sample->length = length;
    sample->loopStart = loopStart;
    sample->loopLength = loopLength;
    sample->volume = h[12];
    sample->finetune = int8_t(h[13]);
    sample->is16Bit = plan->is16Bit;
    sample->panning = h[15];
    sample->relativeNote = int8_t(h[16]);
    sample->packing = plan->packing;
    sample->loopType = loopType;
    return sample;
}

// Reads and decodes a sample's data in place inside its block, then writes the
// guard frame. Only the bytes the source holds are read; the frames it lacks
// keep their zeros, and the position moves to the end of the data as claimed.
void ReadSampleData(const SamplePlan* plan) {
    Sample* sample = plan->sample;
    uint32_t length = sample->length;
    int16_t* frames = sample->data;
    uint8_t* raw = reinterpret_cast<uint8_t*>(sample->data);
    SeekTo(plan->dataStart);
    if (plan->packing == kDeltaPacking) {
        uint8_t table[16] = {0};
        uint32_t tableBytes = plan->heldBytes < 16 ? uint32_t(plan->heldBytes) : 16;
        Read(table, int32_t(tableBytes));
        // At most (length + 1) / 2 bytes: the block holds length + 3 frames.
        uint32_t bytes = uint32_t(plan->heldBytes - tableBytes);
        // Read into the block's upper part: decoding from the front, two frames
        // (4 bytes) per byte read, never overtakes the bytes not yet read.
        uint8_t* packed = raw + 3 * size_t(bytes);
        Read(packed, int32_t(bytes));
        uint8_t v = 0;
        for (uint32_t i = 0; i < bytes; i++) {
            uint8_t b = packed[i];
            v = uint8_t(v + table[b & 15]);
            frames[2 * i] = int16_t(uint16_t(v << 8));
            v = uint8_t(v + table[b >> 4]);
            frames[2 * i + 1] = int16_t(uint16_t(v << 8));
        }
    } else {
        // Whole frames only: a lone byte of a 16-bit frame stays a silent frame.
        uint32_t held = uint32_t(HeldFrames(plan) < length ? HeldFrames(plan) : length);
        if (sample->is16Bit) {
            Read(raw, int32_t(2 * held));
            uint16_t sum = 0;
            for (uint32_t i = 0; i < held; i++) {
                sum = uint16_t(sum + uint16_t(raw[2 * i] | raw[2 * i + 1] << 8));
                frames[i] = int16_t(sum);
            }
        } else {
            // Read into the block's upper half and decoded from the front in
            // one pass: frame i (bytes 2i, 2i + 1) never overtakes byte
            // length + i, the next one to read. The 8-bit sum widened is the
            // 16-bit sum of the widened deltas.
            uint8_t* bytes = raw + length;
            Read(bytes, int32_t(held));
            uint8_t sum = 0;
            for (uint32_t i = 0; i < held; i++) {
                sum = uint8_t(sum + bytes[i]);
                frames[i] = int16_t(uint16_t(sum << 8));
            }
            // Frames the file does not hold may hold undecoded bytes: silence them.
            if (held < length) memset(frames + held, 0, size_t(length - held) * 2);
        }
    }
    SeekTo(plan->dataStart + int64_t(plan->dataBytes));
    if (length == 0) return;
    uint32_t guard = sample->loopStart + sample->loopLength;
    if (sample->loopType == 1)
        frames[guard] = frames[sample->loopStart];
    else if (sample->loopType == 2)
        frames[guard] = frames[guard - 1];
}

// The sample headers of one instrument, then their data. The headers are all
// read first: where each sample's data lies, and so how much of it the source
// holds, follows from the lengths before it.
int LoadSamples(Instrument* ins, uint32_t sampleCount, uint32_t sampleHeaderSize) {
    uint8_t headers[kMaxSamples][kMaxSampleHeader];
    for (uint32_t k = 0; k < sampleCount; k++) Read(headers[k], int32_t(sampleHeaderSize));
    SamplePlan plans[kMaxSamples];
    int64_t dataStart = musicPlayer.sourcePosition;
    for (uint32_t k = 0; k < sampleCount; k++) {
        PlanSample(&plans[k], headers[k], dataStart);
        dataStart += int64_t(plans[k].dataBytes);
        plans[k].sample = ins->samples[k] = PrepareSample(headers[k], &plans[k]);
        if (!ins->samples[k]) return 0;
    }
    for (uint32_t k = 0; k < sampleCount; k++) ReadSampleData(&plans[k]);
    return 1;
}

// The instruments' headers, sample headers and sample data, in file order.
int LoadInstruments() {
    Song& song = musicPlayer.song;
    uint32_t count = uint8_t(song.instrumentCount);
    for (uint32_t j = 0; j < count; j++) {
        Instrument* ins = &song.instruments[j];
        int64_t start = musicPlayer.sourcePosition;
        uint8_t h[kInstrumentHeaderBytes];
        Read(h, kInstrumentHeadBytes);
        uint32_t headerSize = ReadLe32(h);
        uint32_t sampleCount = h[27];
        uint32_t sampleHeaderSize = ReadLe32(h + 29);
        if (sampleCount > kMaxSamples) return 0;
        if (sampleCount > 0) {
            if (sampleHeaderSize > kMaxSampleHeader || sampleHeaderSize < kMinSampleHeader) return 0;
            Read(h + kInstrumentHeadBytes, kInstrumentHeaderBytes - kInstrumentHeadBytes);
            TakeInstrumentFields(ins, h + kInstrumentHeadBytes);
        }
        // The sample headers begin headerSize bytes after the block's start:
        // before the bytes just read for a shortened header, never before the
        // block itself, and past the module for a size beyond it.
        SeekTo(start + int64_t(headerSize));
        ins->fadeout = uint16_t(ins->fadeout * 2);
        CheckEnvelope(&ins->volumePoints, &ins->volumeType, ins->volumeSustain, ins->volumeLoopStart,
                      ins->volumeLoopEnd);
        CheckEnvelope(&ins->panningPoints, &ins->panningType, ins->panningSustain, ins->panningLoopStart,
                      ins->panningLoopEnd);
        if (sampleCount == 0) continue;
        if (!LoadSamples(ins, sampleCount, sampleHeaderSize)) return 0;
    }
    return 1;
}

}  // namespace

void* AllocZeroed(size_t size) {
    return musicPlayer.heap ? PlatformHeapAlloc(musicPlayer.heap, size) : 0;
}

void SetBpm(uint32_t bpm) {
    musicPlayer.song.samplesPerTick = bpm ? 120000 / bpm : 120000;
}

int LoadModule() {
    Song& song = musicPlayer.song;
    missingCellsLeft = kMissingCellsKept;
    missingFramesLeft = kMissingFramesKept;
    uint32_t filePatterns, highest;
    int loaded = LoadHeader(&filePatterns, &highest) && LoadPatterns(filePatterns, highest);
    if (loaded) {
        song.samplesLeftInTick = 0;
        song.tick = 0;
        song.extraTicks = 0;
        song.nextOrder = 0;
        song.nextRow = 0;
        song.pendingGlobalVolume = -1;
        song.delayRepeats = 0;
        song.repeatingRow = 0;
        song.carriedRow = 0;
        loaded = LoadInstruments();
    }
    // The file source's read cache shares the mix buffer, which the first
    // block takes to be clear.
    memset(musicPlayer.mixBuffer, 0, sizeof(musicPlayer.mixBuffer));
    return loaded;
}
