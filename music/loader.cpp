// The XM loader: turns the selected source's bytes into the Song and its
// records in the private heap. Module files are outside input: every count is
// checked against the record that holds it, and bytes past the end read as zero.
#include <string.h>

#include "engine.h"

namespace {

const uint32_t kMaxSamples = 16;         // Instrument::samples
const uint32_t kMaxPoints = 12;          // per envelope
const uint32_t kMaxSampleHeader = 40;
const uint32_t kMinSampleHeader = 18;    // the fields used
const uint32_t kModuleHeaderBytes = 336;
const uint32_t kInstrumentHeadBytes = 33;
const uint32_t kInstrumentHeaderBytes = 241;
const uint32_t kSpareFrames = SAMPLE_GUARD_FRAMES;  // zero-filled past the length
const uint8_t kDeltaPacking = 0xAD;

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Read(void* destination, int32_t count) {
    musicPlayer.source.ReadSource(destination, count);
}

uint8_t ReadByte() {
    uint8_t b;
    Read(&b, 1);
    return b;
}

// Reads count bytes in pieces that fit the source's signed 32-bit count.
void ReadLong(uint8_t* destination, uint64_t count) {
    const uint64_t piece = uint64_t(1) << 30;
    while (count > 0) {
        uint64_t n = count < piece ? count : piece;
        Read(destination, int32_t(n));
        destination += n;
        count -= n;
    }
}

size_t AlignUp(size_t n, size_t alignment) {
    return (n + alignment - 1) / alignment * alignment;
}

// Reads the cells of one pattern, rows x channelCount of them.
void ReadCells(Cell* cells, size_t count, uint32_t instrumentLimit) {
    for (size_t i = 0; i < count; i++) {
        Cell& cell = cells[i];
        uint8_t b = ReadByte();
        if (b & 0x80) {
            if (b & 1) cell.note = ReadByte();
            if (b & 2) cell.instrument = ReadByte();
            if (b & 4) cell.volume = ReadByte();
            if (b & 8) cell.effect = ReadByte();
            if (b & 16) cell.parameter = ReadByte();
        } else {
            uint8_t rest[4];
            Read(rest, 4);
            cell.note = b;
            cell.instrument = rest[0];
            cell.volume = rest[1];
            cell.effect = rest[2];
            cell.parameter = rest[3];
        }
        if (cell.instrument > instrumentLimit) cell.instrument = 0;
    }
}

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
        ins->volumeEnvelope[i].x = Le16(h + 96 + 4 * i);
        ins->volumeEnvelope[i].y = Le16(h + 98 + 4 * i);
        ins->panningEnvelope[i].x = Le16(h + 144 + 4 * i);
        ins->panningEnvelope[i].y = Le16(h + 146 + 4 * i);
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
    ins->fadeout = Le16(b + 14);
}

// Builds a Sample from its header (at least 18 bytes); 0 when it cannot be held.
Sample* PrepareSample(const uint8_t* h) {
    uint32_t length = Le32(h);
    uint32_t loopStart = Le32(h + 4);
    uint32_t loopLength = Le32(h + 8);
    uint8_t type = h[14];
    uint8_t is16Bit = (type >> 4) & 1;
    if (is16Bit) {
        length /= 2;
        loopStart /= 2;
        loopLength /= 2;
    }
    if (loopStart >= length) loopStart = length;
    if (uint64_t(loopStart) + loopLength >= length) loopLength = length - loopStart;
    uint8_t loopType = type & 3;
    if (loopType == 0 || loopLength == 0) {
        loopStart = 0;
        loopLength = length;
        loopType = 0;
    }
    // The block's byte count must fit 32 bits, as the system's heap sizes do.
    uint64_t bytes = offsetof(Sample, data) + (uint64_t(length) + kSpareFrames) * sizeof(int16_t);
    if (bytes > UINT32_MAX) return 0;
    Sample* sample = static_cast<Sample*>(AllocZeroed(size_t(bytes)));
    if (!sample) return 0;
    sample->length = length;
    sample->loopStart = loopStart;
    sample->loopLength = loopLength;
    sample->volume = h[12];
    sample->finetune = int8_t(h[13]);
    sample->is16Bit = is16Bit;
    sample->panning = h[15];
    sample->relativeNote = int8_t(h[16]);
    sample->packing = h[17];
    sample->loopType = loopType;
    return sample;
}

// Bytes of the module from the read position on (every source kind records
// the module's length in sourceLength).
uint64_t BytesLeft() {
    int64_t left = int64_t(musicPlayer.sourceLength) - musicPlayer.sourcePosition;
    return left > 0 ? uint64_t(left) : 0;
}

// Reads and decodes a sample's data in place inside its block, then writes the
// guard frame. Frames the module does not hold (a file cut short) are silent.
void ReadSampleData(Sample* sample) {
    uint32_t length = sample->length;
    int16_t* frames = sample->data;
    uint8_t* raw = reinterpret_cast<uint8_t*>(sample->data);
    uint64_t present;        // frames the module holds
    uint64_t decoded = length;  // frames written, one more for odd 4-bit data
    if (sample->packing == kDeltaPacking) {
        uint8_t table[16];
        Read(table, 16);
        uint64_t bytes = (uint64_t(length) + 1) / 2;
        present = 2 * BytesLeft();
        decoded = 2 * bytes;
        // Read into the block's upper part: decoding from the front, two frames
        // (4 bytes) per byte read, never overtakes the bytes not yet read.
        uint8_t* packed = raw + 3 * bytes;
        ReadLong(packed, bytes);
        uint8_t v = 0;
        for (uint64_t i = 0; i < bytes; i++) {
            uint8_t b = packed[i];
            v = uint8_t(v + table[b & 15]);
            frames[2 * i] = int16_t(uint16_t(v << 8));
            v = uint8_t(v + table[b >> 4]);
            frames[2 * i + 1] = int16_t(uint16_t(v << 8));
        }
    } else {
        present = sample->is16Bit ? BytesLeft() / 2 : BytesLeft();
        if (sample->is16Bit) {
            ReadLong(raw, uint64_t(length) * 2);
            uint16_t sum = 0;
            for (uint32_t i = 0; i < length; i++) {
                sum = uint16_t(sum + uint16_t(raw[2 * i] | raw[2 * i + 1] << 8));
                frames[i] = int16_t(sum);
            }
        } else {
            // Read into the block's upper half and decoded from the front in
            // one pass: frame i (bytes 2i, 2i + 1) never overtakes byte
            // length + i, the next one to read. The 8-bit sum widened is the
            // 16-bit sum of the widened deltas.
            uint8_t* bytes = raw + length;
            ReadLong(bytes, length);
            uint8_t sum = 0;
            for (uint32_t i = 0; i < length; i++) {
                sum = uint8_t(sum + bytes[i]);
                frames[i] = int16_t(uint16_t(sum << 8));
            }
        }
    }
    for (uint64_t i = present; i < decoded; i++) frames[i] = 0;
    if (length == 0) return;
    uint32_t guard = sample->loopStart + sample->loopLength;
    if (sample->loopType == 1)
        frames[guard] = frames[sample->loopStart];
    else if (sample->loopType == 2)
        frames[guard] = frames[guard - 1];
}

// The instruments' headers, sample headers and sample data, in file order.
int LoadInstruments(Instrument* instruments, uint32_t count) {
    for (uint32_t j = 0; j < count; j++) {
        Instrument* ins = &instruments[j];
        uint8_t h[kInstrumentHeaderBytes];
        Read(h, kInstrumentHeadBytes);
        uint32_t headerSize = Le32(h);
        uint32_t sampleCount = h[27];
        uint32_t sampleHeaderSize = Le32(h + 29);
        if (sampleCount > kMaxSamples) return 0;
        if (sampleCount > 0) {
            if (sampleHeaderSize > kMaxSampleHeader || sampleHeaderSize < kMinSampleHeader) return 0;
            Read(h + kInstrumentHeadBytes, kInstrumentHeaderBytes - kInstrumentHeadBytes);
            TakeInstrumentFields(ins, h + kInstrumentHeadBytes);
        }
        // Shortened headers make this step negative.
        uint32_t taken = sampleCount ? kInstrumentHeaderBytes : kInstrumentHeadBytes;
        SeekSource(int32_t(headerSize - taken), 1);
        ins->fadeout = uint16_t(ins->fadeout * 2);
        CheckEnvelope(&ins->volumePoints, &ins->volumeType, ins->volumeSustain, ins->volumeLoopStart,
                      ins->volumeLoopEnd);
        CheckEnvelope(&ins->panningPoints, &ins->panningType, ins->panningSustain, ins->panningLoopStart,
                      ins->panningLoopEnd);
        if (sampleCount == 0) continue;
        for (uint32_t k = 0; k < sampleCount; k++) {
            uint8_t sh[kMaxSampleHeader];
            Read(sh, int32_t(sampleHeaderSize));
            ins->samples[k] = PrepareSample(sh);
            if (!ins->samples[k]) return 0;
        }
        for (uint32_t k = 0; k < sampleCount; k++) ReadSampleData(ins->samples[k]);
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
    uint8_t h[kModuleHeaderBytes];
    Read(h, kModuleHeaderBytes);
    uint32_t headerSize = Le32(h + 60);
    uint32_t songLength = Le16(h + 64);
    uint32_t channels = h[68];
    uint32_t fileInstruments = h[72];
    uint32_t filePatterns = Le16(h + 70);
    if (channels == 0 || songLength > 256) return 0;
    SeekSource(int32_t(60 + headerSize), 0);

    char* title = musicPlayer.title;
    uint32_t titleLength = 0;
    for (uint32_t i = 0; i < 20; i++) {
        uint8_t c = h[17 + i];
        if (c >= 0x20 && c <= 0x7F) title[titleLength++] = char(c);
    }
    memset(title + titleLength, 0, 4);

    // Every order entry that can play names a Pattern: the first songLength
    // entries (entry 0 alone for a song length of 0), also in a module
    // without patterns, whose entries all become empty patterns.
    const uint8_t* orders = h + 80;
    uint32_t highest = orders[0];
    for (uint32_t i = 1; i < songLength; i++)
        if (orders[i] > highest) highest = orders[i];
    uint32_t patternCount = filePatterns > highest + 1 ? filePatterns : highest + 1;

    // One block for the song's tables. It always holds one instrument: the
    // sequencer reads instrument 0 even in a module that has none.
    uint32_t instrumentRecords = fileInstruments ? fileInstruments : 1;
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

    song.songLength = uint16_t(songLength);
    song.restartPosition = Le16(h + 66);
    song.headerChannels = h[68];
    song.globalVolumeSlide = h[69];
    song.patternCount = uint16_t(patternCount);
    song.instrumentCount = Le16(h + 72);
    song.flags = Le16(h + 74);
    song.defaultTempo = Le16(h + 76);
    song.defaultBpm = Le16(h + 78);
    memcpy(song.orders, orders, 256);
    SetBpm(song.defaultBpm);
    song.globalVolume = 64;
    song.speed = song.defaultTempo;

    for (uint32_t p = 0; p < filePatterns; p++) {
        Pattern& pattern = song.patterns[p];
        uint8_t ph[9];
        Read(ph, 9);
        pattern.rows = Le16(ph + 5);
        pattern.packedSize = Le16(ph + 7);
        if (pattern.packedSize == 0) continue;
        if (pattern.rows == 0) return 0;
        size_t count = size_t(pattern.rows) * channels;
        pattern.cells = static_cast<Cell*>(AllocZeroed(count * sizeof(Cell)));
        if (!pattern.cells) return 0;
        ReadCells(pattern.cells, count, fileInstruments);
    }
    for (uint32_t p = filePatterns; p <= highest; p++) {
        Pattern& pattern = song.patterns[p];
        pattern.rows = 64;
        pattern.packedSize = 0;
        pattern.cells = static_cast<Cell*>(AllocZeroed(64 * channels * sizeof(Cell)));
        if (!pattern.cells) return 0;
    }

    song.samplesLeftInTick = 0;
    song.tick = 0;
    song.extraTicks = 0;
    song.nextOrder = 0;
    song.nextRow = 0;

    return LoadInstruments(song.instruments, fileInstruments);
}
