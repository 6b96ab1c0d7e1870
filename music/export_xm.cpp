// The offline song written back as a standard XM file: what the engine loaded
// (patterns, instruments, samples as decoded) in the layout every tracker
// reads, with the names from the module's own bytes. Every field written is
// one the loader reads back to the same record, so the file renders as the
// module does; what the loader does not keep (a sample's 4-bit packing, the
// compact form's shortened headers, the unplayed order entries) is not written.
#include <string.h>

#include "engine.h"
#include "little_endian.h"
#include "xm_format.h"

namespace {

const char kTrackerName[] = "Orvalis xmrender";
const uint32_t kBufferBytes = 65536;

// The export's output, handed over a buffer at a time.
struct Writer {
    MusicWriteProcedure write;
    void* context;
    uint8_t buffer[kBufferBytes];
    uint32_t used;
    bool failed;
    bool differs;  // a sample whose frame past its end plain data cannot hold
};

Writer writer;

void Flush() {
    if (!writer.failed && writer.used && !writer.write(writer.buffer, writer.used, writer.context))
        writer.failed = true;
    writer.used = 0;
}

void Put(const void* bytes, uint32_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (count > 0 && !writer.failed) {
        uint32_t n = kBufferBytes - writer.used < count ? kBufferBytes - writer.used : count;
        memcpy(writer.buffer + writer.used, p, n);
        writer.used += n;
        p += n;
        count -= n;
        if (writer.used == kBufferBytes) Flush();
    }
}

void PutByte(uint8_t b) { Put(&b, 1); }

void PutLe16(uint32_t v) {
    uint8_t b[2];
    WriteLe16(b, uint16_t(v));
    Put(b, 2);
}

void PutLe32(uint32_t v) {
    uint8_t b[4];
    WriteLe32(b, v);
    Put(b, 4);
}

void PutHeader(const Song& song, const MusicText& text) {
    uint8_t h[XM_MODULE_HEADER_BYTES] = {0};
    memcpy(h, XM_ID_TEXT, XM_ID_TEXT_BYTES);
    size_t nameLength = strlen(text.moduleName);
    memcpy(h + XM_MODULE_NAME_OFFSET, text.moduleName, nameLength);
    h[XM_MARKER_OFFSET] = XM_MARKER;
    memcpy(h + XM_TRACKER_NAME_OFFSET, kTrackerName, sizeof kTrackerName - 1);
    WriteLe16(h + XM_VERSION_OFFSET, XM_VERSION);
    WriteLe32(h + XM_HEADER_SIZE_OFFSET, XM_STANDARD_HEADER_SIZE);
    WriteLe16(h + XM_SONG_LENGTH_OFFSET, song.songLength);
    WriteLe16(h + XM_RESTART_POSITION_OFFSET, song.restartPosition);
    // The channel count's high byte seeds the global volume slide's memory.
    h[XM_CHANNELS_OFFSET] = song.headerChannels;
    h[XM_CHANNELS_OFFSET + 1] = song.globalVolumeSlide;
    WriteLe16(h + XM_PATTERNS_OFFSET, song.patternCount);
    WriteLe16(h + XM_INSTRUMENTS_OFFSET, uint8_t(song.instrumentCount));
    WriteLe16(h + XM_FLAGS_OFFSET, song.flags);
    WriteLe16(h + XM_TEMPO_OFFSET, song.defaultTempo);
    WriteLe16(h + XM_BPM_OFFSET, song.defaultBpm);
    // Only the entries the song can play: the compact form stores no others,
    // and the bytes the loader read after them belong to the first pattern.
    uint32_t played = song.songLength == 0 ? 1u : song.songLength > XM_ORDERS ? uint32_t(XM_ORDERS) : song.songLength;
    memcpy(h + XM_ORDERS_OFFSET, song.orders, played);
    Put(h, sizeof h);
}

uint32_t CellBytes(const Cell& c) {
    return 1u + (c.note != 0) + (c.instrument != 0) + (c.volume != 0) + (c.effect != 0) + (c.parameter != 0);
}

// Every cell masked (0x80 and the fields present): a note byte of 0x80 or
// above, which the plain form cannot hold, is written as well.
void PutPattern(const Song& song, const Pattern& pattern) {
    PutLe32(XM_PATTERN_HEADER_BYTES);
    PutByte(0);
    PutLe16(pattern.rows);
    if (!pattern.cells) {
        PutLe16(0);
        return;
    }
    size_t cells = size_t(pattern.rows) * song.channelCount;
    uint64_t bytes = 0;
    for (size_t i = 0; i < cells; i++) bytes += CellBytes(pattern.cells[i]);
    // The loader reads the cells by count; a size beyond 16 bits is only a hint.
    PutLe16(bytes > 0xFFFF ? 0xFFFF : uint32_t(bytes));
    for (size_t i = 0; i < cells; i++) {
        const Cell& c = pattern.cells[i];
        uint8_t packed[6];
        uint32_t n = 1;
        packed[0] = XM_PACKED;
        const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.parameter};
        for (uint32_t f = 0; f < 5; f++) {
            if (!fields[f]) continue;
            packed[0] = uint8_t(packed[0] | (1u << f));
            packed[n++] = fields[f];
        }
        Put(packed, n);
    }
}

uint32_t SampleCount(const Instrument& ins) {
    uint32_t n = 0;
    while (n < XM_INSTRUMENT_SAMPLES && ins.samples[n]) n++;
    return n;
}

void PutInstrument(const Instrument& ins, uint32_t index) {
    uint32_t samples = SampleCount(ins);
    uint8_t h[XM_STANDARD_INSTRUMENT_HEADER_SIZE] = {0};
    WriteLe32(h + XM_INSTRUMENT_HEADER_SIZE_OFFSET, XM_STANDARD_INSTRUMENT_HEADER_SIZE);
    const char* name = GetMusicInstrumentName(index);
    size_t nameLength = strlen(name);
    memcpy(h + XM_INSTRUMENT_NAME_OFFSET, name, nameLength);
    WriteLe16(h + XM_INSTRUMENT_SAMPLES_OFFSET, samples);
    WriteLe32(h + XM_SAMPLE_HEADER_SIZE_OFFSET, XM_STANDARD_SAMPLE_HEADER_SIZE);
    memcpy(h + XM_SAMPLE_MAP_OFFSET, ins.sampleMap, XM_NOTES);
    for (uint32_t i = 0; i < XM_ENVELOPE_POINTS; i++) {
        WriteLe16(h + XM_VOLUME_ENVELOPE_OFFSET + 4 * i, ins.volumeEnvelope[i].x);
        WriteLe16(h + XM_VOLUME_ENVELOPE_OFFSET + 4 * i + 2, ins.volumeEnvelope[i].y);
        WriteLe16(h + XM_PANNING_ENVELOPE_OFFSET + 4 * i, ins.panningEnvelope[i].x);
        WriteLe16(h + XM_PANNING_ENVELOPE_OFFSET + 4 * i + 2, ins.panningEnvelope[i].y);
    }
    h[XM_VOLUME_POINTS_OFFSET] = ins.volumePoints;
    h[XM_PANNING_POINTS_OFFSET] = ins.panningPoints;
    h[XM_VOLUME_SUSTAIN_OFFSET] = ins.volumeSustain;
    h[XM_VOLUME_LOOP_START_OFFSET] = ins.volumeLoopStart;
    h[XM_VOLUME_LOOP_END_OFFSET] = ins.volumeLoopEnd;
    h[XM_PANNING_SUSTAIN_OFFSET] = ins.panningSustain;
    h[XM_PANNING_LOOP_START_OFFSET] = ins.panningLoopStart;
    h[XM_PANNING_LOOP_END_OFFSET] = ins.panningLoopEnd;
    h[XM_VOLUME_TYPE_OFFSET] = ins.volumeType;
    h[XM_PANNING_TYPE_OFFSET] = ins.panningType;
    h[XM_VIBRATO_TYPE_OFFSET] = ins.vibratoType;
    h[XM_VIBRATO_SWEEP_OFFSET] = ins.vibratoSweep;
    h[XM_VIBRATO_DEPTH_OFFSET] = ins.vibratoDepth;
    h[XM_VIBRATO_RATE_OFFSET] = ins.vibratoRate;
    // The loader doubles the file's fadeout (in 16 bits); the record holds it doubled.
    WriteLe16(h + XM_FADEOUT_OFFSET, ins.fadeout / 2u);
    Put(h, sizeof h);

    for (uint32_t k = 0; k < samples; k++) {
        const Sample& s = *ins.samples[k];
        uint32_t shift = s.is16Bit ? 1 : 0;
        bool loops = s.loopType != XM_LOOP_NONE;
        uint8_t sh[XM_STANDARD_SAMPLE_HEADER_SIZE] = {0};
        WriteLe32(sh + XM_SAMPLE_LENGTH_OFFSET, s.length << shift);
        WriteLe32(sh + XM_SAMPLE_LOOP_START_OFFSET, loops ? s.loopStart << shift : 0);
        WriteLe32(sh + XM_SAMPLE_LOOP_LENGTH_OFFSET, loops ? s.loopLength << shift : 0);
        sh[XM_SAMPLE_VOLUME_OFFSET] = s.volume;
        sh[XM_SAMPLE_FINETUNE_OFFSET] = uint8_t(s.finetune);
        sh[XM_SAMPLE_TYPE_OFFSET] = uint8_t((s.loopType & XM_SAMPLE_LOOP_MASK) | (s.is16Bit ? XM_SAMPLE_16BIT : 0));
        sh[XM_SAMPLE_PANNING_OFFSET] = s.panning;
        sh[XM_SAMPLE_RELATIVE_NOTE_OFFSET] = uint8_t(s.relativeNote);
        const char* sampleName = GetMusicSampleName(index, k);
        size_t sampleNameLength = strlen(sampleName);
        memcpy(sh + XM_SAMPLE_NAME_OFFSET, sampleName, sampleNameLength);
        Put(sh, sizeof sh);
    }
    // The data as loaded: 8-bit and 4-bit samples hold byte values times 256.
    for (uint32_t k = 0; k < samples; k++) {
        const Sample& s = *ins.samples[k];
        // A voice without a loop ends where the sample's loop region does,
        // interpolating towards the frame there: past the data only at the end.
        bool loops = s.loopType == XM_LOOP_FORWARD || s.loopType == XM_LOOP_PING_PONG;
        bool endsAtLength = s.loopStart + s.loopLength == s.length;
        if (s.packing == XM_SAMPLE_PACKING_DELTA4 && !loops && endsAtLength && s.data[s.length] != 0)
            writer.differs = true;
        uint8_t piece[4096];
        uint32_t n = 0;
        uint16_t last = 0;
        for (uint32_t i = 0; i < s.length; i++) {
            if (s.is16Bit) {
                uint16_t v = uint16_t(s.data[i]);
                WriteLe16(piece + n, uint16_t(v - last));
                last = v;
                n += 2;
            } else {
                uint8_t v = uint8_t(uint16_t(s.data[i]) >> 8);
                piece[n++] = uint8_t(v - uint8_t(last));
                last = v;
            }
            if (n >= sizeof piece - 2) {
                Put(piece, n);
                n = 0;
            }
        }
        Put(piece, n);
    }
}

}  // namespace

uint32_t ExportMusicXm(uintptr_t module, uintptr_t moduleArg, uint32_t flags, MusicWriteProcedure write,
                       void* context) {
    if (!write) return Failed(&musicPlayer.error, ORVMUSIC_ERROR_BAD_ARGUMENT);
    uint32_t from = flags & (MUSIC_FROM_MEMORY | MUSIC_FROM_FILE);
    if (!OpenMusic(module, moduleArg, from)) return 0;
    MusicText text;
    if (!ReadMusicText(module, moduleArg, from, &text)) memset(&text, 0, sizeof text);
    const Song& song = musicPlayer.state.song;
    writer.write = write;
    writer.context = context;
    writer.used = 0;
    writer.failed = false;
    writer.differs = false;
    PutHeader(song, text);
    for (uint32_t p = 0; p < song.patternCount; p++) PutPattern(song, song.patterns[p]);
    for (uint32_t j = 0; j < uint8_t(song.instrumentCount); j++) PutInstrument(song.instruments[j], j);
    Flush();
    CloseMusic();
    if (writer.failed) return Failed(&musicPlayer.error, ORVMUSIC_ERROR_WRITE);
    return writer.differs ? uint32_t(MUSIC_EXPORT_DIFFERS) : 1u;
}
