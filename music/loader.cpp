// The XM loader: turns the selected source's bytes into the Song and its
// records in the private heap. Module files are outside input: every count is
// checked against the record that holds it, every count that sizes a block is
// checked against the bytes the module still holds, and bytes past the end
// read as zero. The heap thus stays within a small multiple of the module's
// size plus a fixed amount (README, "Memory").
#include <string.h>

#include "engine.h"
#include "little_endian.h"
#include "xm_format.h"

namespace {

// Sample headers longer than the standard one are refused, shorter than the
// fields used too.
const uint32_t MAX_SAMPLE_HEADER = XM_STANDARD_SAMPLE_HEADER_SIZE;
const uint32_t MIN_SAMPLE_HEADER = XM_SAMPLE_FIELD_BYTES;

// What a module cut short keeps of the data it lacks, per load: the missing
// cells of the pattern the end falls in, and missing sample frames (silent).
// A file a few bytes short thus plays as it always did; a small file claiming
// more than this is cut (samples) or refused (patterns) instead of sizing
// blocks by the claim.
// The load's remaining allowances are in state.load.
const uint64_t MISSING_CELLS_KEPT = 65536;       // a 256-row pattern of 255 channels
const uint64_t MISSING_FRAMES_KEPT = 1u << 18;   // 512 KiB of silence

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

// Records why the load fails (its first cause) and returns 0.
int Fail(SongState& state, uint32_t reason) {
    if (!state.load.failure) state.load.failure = reason;
    return 0;
}

void Read(SongState& state, void* destination, int32_t count) {
    state.source.ReadSource(state, destination, count);
}

// Moves the read position to an absolute position computed in 64 bits. One
// beyond what a position holds rests at the largest, past the end of every
// source, instead of wrapping back into the module.
void SeekTo(SongState& state, int64_t position) {
    if (position > INT32_MAX) position = INT32_MAX;
    if (position < INT32_MIN) position = INT32_MIN;
    SeekSource(state, int32_t(position), 0);
}

// Bytes of the module from `position` on (every source kind records the
// module's length in sourceLength).
uint64_t BytesLeftAt(SongState& state, int64_t position) {
    int64_t from = position < 0 ? 0 : position;
    int64_t left = int64_t(state.sourceLength) - from;
    return left > 0 ? uint64_t(left) : 0;
}

uint64_t BytesLeft(SongState& state) {
    return BytesLeftAt(state, state.sourcePosition);
}

size_t AlignUp(size_t n, size_t alignment) {
    return (n + alignment - 1) / alignment * alignment;
}

// ---- Header and orders -------------------------------------------------------

// The 20-byte module name as the title: printable bytes only, then four zeros.
void TakeTitle(SongState& state, const uint8_t* name) {
    char* title = state.title;
    uint32_t titleLength = 0;
    for (uint32_t i = 0; i < XM_MODULE_NAME_BYTES; i++) {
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

// One block for the song's tables: voices, channels, patterns, instruments,
// the mixer's loop copies.
// It always holds one instrument: the sequencer reads instrument 0 even in a
// module that has none. Every count here is at most 16 bits, so the block
// stays within a fixed size whatever the file claims.
int AllocateTables(SongState& state, uint32_t channels, uint32_t patternCount, uint32_t instrumentCount) {
    Song& song = state.song;
    uint32_t instrumentRecords = instrumentCount ? instrumentCount : 1;
    size_t voicesAt = 0;
    size_t channelsAt = AlignUp(voicesAt + 2 * channels * sizeof(Voice), alignof(Channel));
    size_t patternsAt = AlignUp(channelsAt + channels * sizeof(Channel), alignof(Pattern));
    size_t instrumentsAt = AlignUp(patternsAt + patternCount * sizeof(Pattern), alignof(Instrument));
    uint32_t copySlots = 2 * channels < COPY_SLOTS ? 2 * channels : uint32_t(COPY_SLOTS);
    size_t copiesAt = AlignUp(instrumentsAt + instrumentRecords * sizeof(Instrument), alignof(LoopCopy));
    size_t tableBytes = copiesAt + copySlots * sizeof(LoopCopy);
    uint8_t* tables = static_cast<uint8_t*>(AllocZeroed(state, tableBytes));
    if (!tables) return 0;
    song.voices = reinterpret_cast<Voice*>(tables + voicesAt);
    song.channels = reinterpret_cast<Channel*>(tables + channelsAt);
    song.patterns = reinterpret_cast<Pattern*>(tables + patternsAt);
    song.instruments = reinterpret_cast<Instrument*>(tables + instrumentsAt);
    song.loopCopies = reinterpret_cast<LoopCopy*>(tables + copiesAt);
    song.copySlots = copySlots;
    song.channelCount = channels;
    memset(song.soundingVoices, 0, sizeof song.soundingVoices);
    for (uint32_t i = 0; i < channels; i++) {
        song.voices[2 * i].stepInt = 1;
        song.channels[i].voice = &song.voices[2 * i];
    }
    return 1;
}

// Reads the module header and the order table, sets the song's fields and
// allocates its tables. Returns the file's pattern count in *filePatterns and
// the highest pattern played in *highest; 0 when the module does not fit.
int LoadHeader(SongState& state, uint32_t* filePatterns, uint32_t* highest) {
    Song& song = state.song;
    uint8_t h[XM_MODULE_HEADER_BYTES];
    Read(state, h, XM_MODULE_HEADER_BYTES);
    uint32_t headerSize = ReadLe32(h + XM_HEADER_SIZE_OFFSET);
    uint32_t songLength = ReadLe16(h + XM_SONG_LENGTH_OFFSET);
    // The channel count's low byte only: 1..255 channels.
    uint32_t channels = h[XM_CHANNELS_OFFSET];
    if (channels == 0 || songLength > XM_ORDERS) return Fail(state, ORVMUSIC_ERROR_NOT_XM);
    // The size counts from its own field; a size beyond the module leaves nothing.
    SeekTo(state, int64_t(XM_HEADER_SIZE_OFFSET) + headerSize);
    TakeTitle(state, h + XM_MODULE_NAME_OFFSET);

    // Every order entry that can play names a Pattern, also in a module
    // without patterns, whose entries all become empty patterns.
    const uint8_t* orders = h + XM_ORDERS_OFFSET;
    *filePatterns = ReadLe16(h + XM_PATTERNS_OFFSET);
    *highest = HighestOrder(orders, songLength);
    uint32_t patternCount = *filePatterns > *highest + 1 ? *filePatterns : *highest + 1;
    // Instruments: records for the count's low byte (the sequencer stores at
    // most 255), the whole 16-bit count kept as read.
    if (!AllocateTables(state, channels, patternCount, h[XM_INSTRUMENTS_OFFSET])) return 0;

    song.songLength = uint16_t(songLength);
    song.restartPosition = ReadLe16(h + XM_RESTART_POSITION_OFFSET);
    song.headerChannels = h[XM_CHANNELS_OFFSET];
    // The global volume slide's first memory is the channel count's high
    // byte, as the engine has always read it.
    song.globalVolumeSlide = h[XM_CHANNELS_OFFSET + 1];
    song.patternCount = uint16_t(patternCount);
    song.instrumentCount = ReadLe16(h + XM_INSTRUMENTS_OFFSET);
    song.flags = ReadLe16(h + XM_FLAGS_OFFSET);
    song.defaultTempo = ReadLe16(h + XM_TEMPO_OFFSET);
    song.defaultBpm = ReadLe16(h + XM_BPM_OFFSET);
    memcpy(song.orders, orders, XM_ORDERS);
    SetBpm(song, song.defaultBpm);
    song.globalVolume = 64;
    song.speed = song.defaultTempo;
    song.version = ReadLe16(h + XM_VERSION_OFFSET);
    ChooseDialect(song, state.openFlags, h + XM_TRACKER_NAME_OFFSET);
    return 1;
}

// ---- Patterns ------------------------------------------------------------------

// Reads the cells of one pattern, rows x channelCount of them, from pieces of
// the packed data read CELL_PIECE bytes at a time (a read per cell would cost
// more than the rest of the load). At the end of the source the rest stay
// empty: each would read as five zero bytes (a plain cell), so the position
// moves on by that much without reading them. A cell begun before the end
// reads its missing bytes as zeros.
const uint32_t CELL_PIECE = 4096;
const uint32_t CELL_BYTES = 6;       // the longest packed cell
const uint32_t PLAIN_CELL_BYTES = 5;  // a cell without packing

void ReadCells(SongState& state, Cell* cells, size_t count, uint32_t instrumentLimit) {
    uint8_t piece[CELL_PIECE + CELL_BYTES];
    int64_t position = state.sourcePosition;
    size_t i = 0;
    while (i < count) {
        uint64_t left = BytesLeftAt(state, position);
        if (left == 0) {
            SeekTo(state, position + PLAIN_CELL_BYTES * int64_t(count - i));
            return;
        }
        uint32_t held = left < CELL_PIECE ? uint32_t(left) : CELL_PIECE;
        SeekTo(state, position);
        Read(state, piece, int32_t(held));
        memset(piece + held, 0, CELL_BYTES);
        // Whole cells only, unless the piece reaches the source's end.
        uint32_t limit = held == left ? held : held - CELL_BYTES + 1;
        uint32_t at = 0;
        for (; i < count && at < limit; i++) {
            Cell& cell = cells[i];
            uint8_t b = piece[at++];
            if (b & XM_PACKED) {
                if (b & XM_PACKED_NOTE) cell.note = piece[at++];
                if (b & XM_PACKED_INSTRUMENT) cell.instrument = piece[at++];
                if (b & XM_PACKED_VOLUME) cell.volume = piece[at++];
                if (b & XM_PACKED_EFFECT) cell.effect = piece[at++];
                if (b & XM_PACKED_PARAMETER) cell.parameter = piece[at++];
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
    SeekTo(state, position);
}

// The file's patterns, then the empty ones that the order list names beyond
// them. 0 when a block fails or a pattern claims far more cells than the
// module holds (every cell takes at least one byte).
int LoadPatterns(SongState& state, uint32_t filePatterns, uint32_t highest) {
    Song& song = state.song;
    uint32_t channels = song.channelCount;
    uint32_t instrumentLimit = uint8_t(song.instrumentCount);
    for (uint32_t p = 0; p < filePatterns; p++) {
        Pattern& pattern = song.patterns[p];
        // The default dialect does not read the header's length field: the
        // packed data follows its nine bytes.
        int64_t start = state.sourcePosition;
        uint8_t ph[XM_PATTERN_HEADER_BYTES];
        Read(state, ph, XM_PATTERN_HEADER_BYTES);
        pattern.rows = ReadLe16(ph + XM_PATTERN_ROWS_OFFSET);
        pattern.packedSize = ReadLe16(ph + XM_PATTERN_PACKED_SIZE_OFFSET);
        if (song.dialect.patternHeaderLength) {
            // FT2 reads the header, then skips to where its length says the
            // data begins; files of version 0x0102 hold a one-byte row count.
            uint32_t read = XM_PATTERN_HEADER_BYTES;
            if (song.version == 0x0102) {
                pattern.rows = ph[XM_PATTERN_ROWS_OFFSET];
                pattern.packedSize = ReadLe16(ph + XM_PATTERN_ROWS_OFFSET + 1);
                read = XM_PATTERN_HEADER_BYTES - 1;
            }
            uint32_t length = ReadLe32(ph);
            SeekTo(state, start + (length > read ? int64_t(length) : int64_t(read)));
        }
        if (pattern.packedSize == 0) continue;
        if (pattern.rows == 0) return Fail(state, ORVMUSIC_ERROR_NOT_XM);
        uint64_t count = uint64_t(pattern.rows) * channels;
        uint64_t left = BytesLeft(state);
        if (count > left) {
            if (count - left > state.load.missingCellsLeft) return Fail(state, ORVMUSIC_ERROR_CUT_SHORT);
            state.load.missingCellsLeft -= count - left;
        }
        uint64_t bytes = count * sizeof(Cell);
        if (bytes != uint64_t(size_t(bytes))) return Fail(state, ORVMUSIC_ERROR_OUT_OF_MEMORY);  // beyond a 32-bit build's address space
        pattern.cells = static_cast<Cell*>(AllocZeroed(state, size_t(bytes)));
        if (!pattern.cells) return 0;
        ReadCells(state, pattern.cells, size_t(count), instrumentLimit);
    }
    if (highest < filePatterns) return 1;
    // 64 empty rows each; nothing writes cells, so they share one block.
    Cell* empty = static_cast<Cell*>(AllocZeroed(state, XM_STANDARD_PATTERN_ROWS * channels * sizeof(Cell)));
    if (!empty) return 0;
    for (uint32_t p = filePatterns; p <= highest; p++) {
        Pattern& pattern = song.patterns[p];
        pattern.rows = XM_STANDARD_PATTERN_ROWS;
        pattern.packedSize = 0;
        pattern.cells = empty;
    }
    return 1;
}

// ---- Instruments and samples -------------------------------------------------------

// Clamps an envelope's point count to the record and turns off the sustain or
// loop whose point index lies beyond the points in use.
void CheckEnvelope(uint8_t* points, uint8_t* type, uint8_t sustain, uint8_t loopStart, uint8_t loopEnd) {
    if (*points > XM_ENVELOPE_POINTS) *points = XM_ENVELOPE_POINTS;
    if (sustain >= *points) *type &= uint8_t(~unsigned(XM_ENVELOPE_SUSTAIN));
    if (loopStart >= *points || loopEnd >= *points) *type &= uint8_t(~unsigned(XM_ENVELOPE_LOOP));
    if (*points < 2) *type = 0;
}

// The instrument header's fields from the sample map on, from h (the whole
// header, XM_INSTRUMENT_FIELD_BYTES long) into ins.
void TakeInstrumentFields(Instrument* ins, const uint8_t* h) {
    memcpy(ins->sampleMap, h + XM_SAMPLE_MAP_OFFSET, XM_NOTES);
    for (uint32_t i = 0; i < XM_ENVELOPE_POINTS; i++) {
        const uint8_t* volume = h + XM_VOLUME_ENVELOPE_OFFSET + 4 * i;
        const uint8_t* panning = h + XM_PANNING_ENVELOPE_OFFSET + 4 * i;
        ins->volumeEnvelope[i].x = ReadLe16(volume);
        ins->volumeEnvelope[i].y = ReadLe16(volume + 2);
        ins->panningEnvelope[i].x = ReadLe16(panning);
        ins->panningEnvelope[i].y = ReadLe16(panning + 2);
    }
    ins->volumePoints = h[XM_VOLUME_POINTS_OFFSET];
    ins->panningPoints = h[XM_PANNING_POINTS_OFFSET];
    ins->volumeSustain = h[XM_VOLUME_SUSTAIN_OFFSET];
    ins->volumeLoopStart = h[XM_VOLUME_LOOP_START_OFFSET];
    ins->volumeLoopEnd = h[XM_VOLUME_LOOP_END_OFFSET];
    ins->panningSustain = h[XM_PANNING_SUSTAIN_OFFSET];
    ins->panningLoopStart = h[XM_PANNING_LOOP_START_OFFSET];
    ins->panningLoopEnd = h[XM_PANNING_LOOP_END_OFFSET];
    ins->volumeType = h[XM_VOLUME_TYPE_OFFSET];
    ins->panningType = h[XM_PANNING_TYPE_OFFSET];
    ins->vibratoType = h[XM_VIBRATO_TYPE_OFFSET];
    ins->vibratoSweep = h[XM_VIBRATO_SWEEP_OFFSET];
    ins->vibratoDepth = h[XM_VIBRATO_DEPTH_OFFSET];
    ins->vibratoRate = h[XM_VIBRATO_RATE_OFFSET];
    ins->fadeout = ReadLe16(h + XM_FADEOUT_OFFSET);
}

// Where the sample of header `h` lies: its data starts at dataStart.
void PlanSample(SongState& state, SamplePlan* plan, const uint8_t* h, int64_t dataStart) {
    plan->is16Bit = (h[XM_SAMPLE_TYPE_OFFSET] & XM_SAMPLE_16BIT) ? 1 : 0;
    plan->packing = h[XM_SAMPLE_PACKING_OFFSET];
    // Lengths in the header count bytes: halved for 16-bit data.
    plan->length = ReadLe32(h + XM_SAMPLE_LENGTH_OFFSET) >> plan->is16Bit;
    plan->dataStart = dataStart;
    if (plan->packing == XM_SAMPLE_PACKING_DELTA4)
        plan->dataBytes = XM_SAMPLE_DELTA4_TABLE_BYTES + (uint64_t(plan->length) + 1) / 2;
    else
        plan->dataBytes = uint64_t(plan->length) << plan->is16Bit;
    uint64_t left = BytesLeftAt(state, dataStart);
    plan->heldBytes = plan->dataBytes < left ? plan->dataBytes : left;
}

// Frames of data the source holds for the planned sample (one more than its
// length for 4-bit data of odd length held whole).
uint64_t HeldFrames(const SamplePlan* plan) {
    const uint64_t table = XM_SAMPLE_DELTA4_TABLE_BYTES;
    if (plan->packing == XM_SAMPLE_PACKING_DELTA4) return plan->heldBytes > table ? 2 * (plan->heldBytes - table) : 0;
    return plan->heldBytes >> plan->is16Bit;
}

// Builds the Sample of header `h` (at least XM_SAMPLE_FIELD_BYTES) for its plan. Its block
// holds the frames the source has, the missing ones that this load still
// keeps (silent), and the spare frames; a sample claiming more is cut there,
// and its loop prepared for the frames kept. 0 when the block fails.
Sample* PrepareSample(SongState& state, const uint8_t* h, const SamplePlan* plan) {
    uint64_t held = HeldFrames(plan);
    uint32_t length = plan->length;
    if (held < length) {
        uint64_t missing = length - held;
        if (missing > state.load.missingFramesLeft) missing = state.load.missingFramesLeft;
        state.load.missingFramesLeft -= missing;
        length = uint32_t(held + missing);
    }
    uint32_t loopStart = ReadLe32(h + XM_SAMPLE_LOOP_START_OFFSET) >> plan->is16Bit;
    uint32_t loopLength = ReadLe32(h + XM_SAMPLE_LOOP_LENGTH_OFFSET) >> plan->is16Bit;
    if (loopStart >= length) loopStart = length;
    if (uint64_t(loopStart) + loopLength >= length) loopLength = length - loopStart;
    uint8_t loopType = h[XM_SAMPLE_TYPE_OFFSET] & XM_SAMPLE_LOOP_MASK;
    if (loopType == XM_LOOP_NONE || loopLength == 0) {
        loopStart = 0;
        loopLength = length;
        loopType = XM_LOOP_NONE;
    }
    uint64_t bytes = offsetof(Sample, data) + (uint64_t(length) + SAMPLE_GUARD_FRAMES) * sizeof(int16_t);
    if (bytes != uint64_t(size_t(bytes))) {  // beyond a 32-bit build's address space
        Fail(state, ORVMUSIC_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    Sample* sample = static_cast<Sample*>(AllocZeroed(state, size_t(bytes)));
    if (!sample) return 0;
    sample->length = length;
    sample->loopStart = loopStart;
    sample->loopLength = loopLength;
    sample->volume = h[XM_SAMPLE_VOLUME_OFFSET];
    sample->finetune = int8_t(h[XM_SAMPLE_FINETUNE_OFFSET]);
    sample->is16Bit = plan->is16Bit;
    sample->panning = h[XM_SAMPLE_PANNING_OFFSET];
    sample->relativeNote = int8_t(h[XM_SAMPLE_RELATIVE_NOTE_OFFSET]);
    sample->packing = plan->packing;
    sample->loopType = loopType;
    return sample;
}

// Reads and decodes a sample's data in place inside its block, then writes the
// guard frame. Only the bytes the source holds are read; the frames it lacks
// keep their zeros, and the position moves to the end of the data as claimed.
void ReadSampleData(SongState& state, const SamplePlan* plan) {
    Sample* sample = plan->sample;
    uint32_t length = sample->length;
    int16_t* frames = sample->data;
    uint8_t* raw = reinterpret_cast<uint8_t*>(sample->data);
    SeekTo(state, plan->dataStart);
    if (plan->packing == XM_SAMPLE_PACKING_DELTA4) {
        uint8_t table[XM_SAMPLE_DELTA4_TABLE_BYTES] = {0};
        const uint32_t tableSize = XM_SAMPLE_DELTA4_TABLE_BYTES;
        uint32_t tableBytes = plan->heldBytes < tableSize ? uint32_t(plan->heldBytes) : tableSize;
        Read(state, table, int32_t(tableBytes));
        // At most (length + 1) / 2 bytes: the block holds length + 3 frames.
        uint32_t bytes = uint32_t(plan->heldBytes - tableBytes);
        // Read into the block's upper part: decoding from the front, two frames
        // (4 bytes) per byte read, never overtakes the bytes not yet read.
        uint8_t* packed = raw + 3 * size_t(bytes);
        Read(state, packed, int32_t(bytes));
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
            Read(state, raw, int32_t(2 * held));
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
            Read(state, bytes, int32_t(held));
            uint8_t sum = 0;
            for (uint32_t i = 0; i < held; i++) {
                sum = uint8_t(sum + bytes[i]);
                frames[i] = int16_t(uint16_t(sum << 8));
            }
            // Frames the file does not hold may hold undecoded bytes: silence them.
            if (held < length) memset(frames + held, 0, size_t(length - held) * 2);
        }
    }
    SeekTo(state, plan->dataStart + int64_t(plan->dataBytes));
    if (length == 0) return;
    uint32_t guard = sample->loopStart + sample->loopLength;
    if (sample->loopType == XM_LOOP_FORWARD)
        frames[guard] = frames[sample->loopStart];
    else if (sample->loopType == XM_LOOP_PING_PONG)
        frames[guard] = frames[guard - 1];
}

// The sample headers of one instrument, then their data. The headers are all
// read first: where each sample's data lies, and so how much of it the source
// holds, follows from the lengths before it.
int LoadSamples(SongState& state, Instrument* ins, uint32_t sampleCount, uint32_t sampleHeaderSize) {
    uint8_t headers[XM_INSTRUMENT_SAMPLES][MAX_SAMPLE_HEADER];
    for (uint32_t k = 0; k < sampleCount; k++) Read(state, headers[k], int32_t(sampleHeaderSize));
    SamplePlan plans[XM_INSTRUMENT_SAMPLES];
    int64_t dataStart = state.sourcePosition;
    for (uint32_t k = 0; k < sampleCount; k++) {
        PlanSample(state, &plans[k], headers[k], dataStart);
        dataStart += int64_t(plans[k].dataBytes);
        plans[k].sample = ins->samples[k] = PrepareSample(state, headers[k], &plans[k]);
        if (!ins->samples[k]) return 0;
    }
    for (uint32_t k = 0; k < sampleCount; k++) ReadSampleData(state, &plans[k]);
    return 1;
}

// The instruments' headers, sample headers and sample data, in file order.
int LoadInstruments(SongState& state) {
    Song& song = state.song;
    uint32_t count = uint8_t(song.instrumentCount);
    for (uint32_t j = 0; j < count; j++) {
        Instrument* ins = &song.instruments[j];
        int64_t start = state.sourcePosition;
        uint8_t h[XM_INSTRUMENT_FIELD_BYTES];
        Read(state, h, XM_INSTRUMENT_HEAD_BYTES);
        uint32_t headerSize = ReadLe32(h + XM_INSTRUMENT_HEADER_SIZE_OFFSET);
        // The sample count's low byte only; above 16 the module is refused.
        uint32_t sampleCount = h[XM_INSTRUMENT_SAMPLES_OFFSET];
        uint32_t sampleHeaderSize = ReadLe32(h + XM_SAMPLE_HEADER_SIZE_OFFSET);
        if (sampleCount > XM_INSTRUMENT_SAMPLES) return Fail(state, ORVMUSIC_ERROR_NOT_XM);
        if (sampleCount > 0) {
            if (sampleHeaderSize > MAX_SAMPLE_HEADER || sampleHeaderSize < MIN_SAMPLE_HEADER) return Fail(state, ORVMUSIC_ERROR_NOT_XM);
            Read(state, h + XM_INSTRUMENT_HEAD_BYTES, XM_INSTRUMENT_FIELD_BYTES - XM_INSTRUMENT_HEAD_BYTES);
            TakeInstrumentFields(ins, h);
        }
        // The sample headers begin headerSize bytes after the block's start:
        // before the bytes just read for a shortened header, never before the
        // block itself, and past the module for a size beyond it.
        SeekTo(state, start + int64_t(headerSize));
        ins->fadeout = uint16_t(ins->fadeout * 2);
        CheckEnvelope(&ins->volumePoints, &ins->volumeType, ins->volumeSustain, ins->volumeLoopStart,
                      ins->volumeLoopEnd);
        CheckEnvelope(&ins->panningPoints, &ins->panningType, ins->panningSustain, ins->panningLoopStart,
                      ins->panningLoopEnd);
        if (sampleCount == 0) continue;
        if (!LoadSamples(state, ins, sampleCount, sampleHeaderSize)) return 0;
    }
    return 1;
}

}  // namespace

void* AllocZeroed(SongState& state, size_t size) {
    void* block = state.heap ? PlatformHeapAlloc(state.heap, size) : 0;
    if (!block) Fail(state, ORVMUSIC_ERROR_OUT_OF_MEMORY);
    return block;
}

// 2.5 frames per second per beat per minute, at 48000 Hz 120000 / bpm.
void SetBpm(Song& song, uint32_t bpm) {
    uint32_t twice = 5 * (song.outputRate ? song.outputRate : uint32_t(MUSIC_SAMPLE_RATE));
    song.samplesPerTick = bpm ? twice / (2 * bpm) : twice / 2;
}

int LoadModule(SongState& state) {
    Song& song = state.song;
    state.load.missingCellsLeft = MISSING_CELLS_KEPT;
    state.load.missingFramesLeft = MISSING_FRAMES_KEPT;
    uint32_t filePatterns, highest;
    int loaded = LoadHeader(state, &filePatterns, &highest) && LoadPatterns(state, filePatterns, highest);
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
        loaded = LoadInstruments(state);
    }
    // The file source's read cache shares the mix buffer, which the first
    // block takes to be clear.
    ClearMix(state);
    return loaded;
}

namespace {

// Counts what the loader asks of the source: the furthest byte its headers
// lead it to. A memory read that starts past the end leaves the position
// where it is, so the reads it skipped are added back as a lag.
void CountingRead(SongState& state, void* destination, int32_t count) {
    LoadState& load = state.load;
    int32_t before = state.sourcePosition;
    load.uncountedRead(state, destination, count);
    if (count <= 0) return;
    int64_t end = int64_t(before) + load.readLag + count;
    if (end > load.furthestRead) load.furthestRead = end;
    if (state.sourcePosition == before) load.readLag += count;
}

}  // namespace

int LoadSong(SongState& state, uintptr_t module, uintptr_t moduleArg, uint32_t flags) {
    LoadState& load = state.load;
    state.sourcePosition = 0;
    load.failure = 0;
    state.openFlags = flags;
    SelectSource(state, flags);
    state.heap = PlatformHeapCreate();
    if (!state.heap) return Fail(state, ORVMUSIC_ERROR_OUT_OF_MEMORY);
    load.uncountedRead = state.source.ReadSource;
    state.source.ReadSource = CountingRead;
    load.furthestRead = load.readLag = 0;
    state.source.OpenSource(state, module, moduleArg);
    int loaded = !load.failure && LoadModule(state);
    state.source.CloseSource(state);
    state.source.ReadSource = load.uncountedRead;
    if (!loaded) {
        PlatformHeap heap = state.heap;
        state.heap = 0;
        PlatformHeapDestroy(heap);
        return 0;
    }
    int64_t reached = int64_t(state.sourcePosition) + load.readLag;
    if (reached < load.furthestRead) reached = load.furthestRead;
    int64_t missing = reached - (state.sourceLength > 0 ? state.sourceLength : 0);
    load.missingBytes = missing <= 0 ? 0 : missing > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(missing);
    ClearOrderJump(state);  // the new song starts at order 0, row 0
    state.mixState.level = ChosenMixLevel();
    state.mixState.audibleVoiceFrames = 0;
    uint32_t rate = state.song.outputRate ? state.song.outputRate : uint32_t(MUSIC_SAMPLE_RATE);
    state.mixState.rampFrames = (128 * rate + MUSIC_SAMPLE_RATE / 2) / MUSIC_SAMPLE_RATE;
    return 1;
}
