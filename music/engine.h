// Internal records and operations of the music engine. Portable: no system headers.
// Every record mirrors the module's data as loaded; fields keep the widths the
// fixed-point arithmetic depends on, so do not widen or reorder them casually.
#ifndef ORVALIS_MUSIC_ENGINE_H
#define ORVALIS_MUSIC_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "mix_levels.h"
#include "music.h"
#include "platform.h"

// ---- Loaded module (loader) ----------------------------------------------

struct Cell {
    uint8_t note;        // 0 none, 1..96 notes, 97 (and above) key-off
    uint8_t instrument;  // 0 none, else 1-based; numbers above the count stored as 0
    uint8_t volume;      // volume column byte, as read
    uint8_t effect;      // 0..35
    uint8_t parameter;
};

struct Pattern {
    uint16_t rows;
    uint16_t packedSize;  // file's packed size; unused after loading
    Cell* cells;          // rows x channelCount, row-major; null when the file gave none
};

struct EnvelopePoint {
    uint16_t x;  // tick
    uint16_t y;  // value
};

// Frames of data every sample holds past its length: the guard frame that
// interpolation reads, and room for the widest vector load of the frame loops.
enum { SAMPLE_GUARD_FRAMES = 32 };

struct Sample {
    uint32_t length;      // frames
    uint32_t loopStart;   // frames
    uint32_t loopLength;  // frames; equals length when there is no loop
    uint8_t volume;
    int8_t finetune;      // 1/128 semitone
    uint8_t is16Bit;
    uint8_t panning;
    int8_t relativeNote;
    uint8_t packing;      // 0xAD: 4-bit delta packing
    uint8_t loopType;     // XM_LOOP_*; 3 kept as read (plays as none)
    int16_t data[1];      // length + SAMPLE_GUARD_FRAMES frames; frame loopStart + loopLength is the guard frame
};

struct Instrument {
    Sample* samples[16];  // null for samples the file does not give
    // From here to fadeout: the instrument header's bytes 33..240 in file order.
    uint8_t sampleMap[96];
    EnvelopePoint volumeEnvelope[12];
    EnvelopePoint panningEnvelope[12];
    uint8_t volumePoints, panningPoints;           // clamped to 12
    uint8_t volumeSustain, volumeLoopStart, volumeLoopEnd;
    uint8_t panningSustain, panningLoopStart, panningLoopEnd;
    uint8_t volumeType, panningType;               // XM_ENVELOPE_* bits
    uint8_t vibratoType, vibratoSweep, vibratoDepth, vibratoRate;
    uint16_t fadeout;                              // twice the file's value, 16 bits
};

// ---- Mixer -----------------------------------------------------------------

// In Voice::rampKey: the last look found no ramp due for these targets (the
// volumes have not moved since, so none is due now).
const uint32_t RAMP_KEY_SETTLED = 0x80000000u;

struct Voice {
    // finalVolume .. rampIncLeft: one block, copied whole by the voice switch.
    int32_t finalVolume;    // 0..127
    int32_t finalPan;       // 0..255, 0 = left
    uint32_t startOffset;   // frame where the next new note starts (9xx)
    int32_t targetRight;    // 0..127
    int32_t targetLeft;     // 0..127
    uint32_t samplePos;     // integer part of the 32.32 position, frames
    uint32_t stepFrac;      // fractional part of the 32.32 step, 2^-32 frames
    uint32_t stepInt;       // integer part of the step
    uint32_t rampKey;       // targetLeft * 65536 + targetRight when the ramp began; with
                            // RAMP_KEY_SETTLED: no ramp was due for them, nothing moved since
    int32_t rampIncRight;   // per-frame change of currentRight while ramping
    int32_t rampIncLeft;
    // sample and everything after it are reset by the voice switch.
    const Sample* sample;   // null: voice off
    uint32_t samplePosFrac; // fractional part of the position, 2^-32 frames
    int32_t currentRight;   // volume now applied, x128
    int32_t currentLeft;
    uint16_t rampLeft;      // output frames left in the ramp, 0 = none
    uint8_t direction;      // 0 forward, 1 backward (ping-pong)
};

// ---- Sequencer -------------------------------------------------------------

enum {
    CHANGE_PITCH = 1,
    CHANGE_VOLUME = 2,
    CHANGE_PANNING = 4,
    CHANGE_NEW_NOTE = 8
};

struct Channel {
    uint8_t note;            // last note, 0-based 0..95
    uint8_t changes;         // CHANGE_* bits for UpdateVoice
    uint8_t instrument;      // 0-based
    Voice* voice;            // the voice playing the current note (one of the pair)
    int32_t period;
    int32_t volume;          // 0..64, clamped after every change
    int32_t volumeOffset;    // this tick only
    int32_t periodOffset;    // this tick only
    int32_t panning;         // nominally 0..255
    int32_t volEnvTick, volEnvPoint, volEnvStep;  // step: 16.16
    int32_t panEnvTick, panEnvPoint, panEnvStep;
    int32_t autoVibratoSweep;
    int32_t autoVibratoPos;
    uint8_t keyOff;
    uint8_t volEnvDone;
    uint8_t panEnvDone;
    int32_t volEnvValue;     // 16.16
    int32_t volEnvVolume;    // 0..64
    int32_t fadeoutVolume;   // 65536 = not faded, 0 = silent
    int32_t panEnvValue;     // 16.16
    int32_t panEnvPanning;   // 0..64, 32 = centre
    int32_t notePeriod;
    int32_t sampleOffset;    // 9xx memory, frames
    int32_t portaTarget;
    uint8_t loopCount;
    int32_t loopRow;
    uint8_t realNote;        // note + relative note, 8 bits
    uint8_t lastEffect;
    uint8_t portaSpeed;      // 1xx / 2xx
    uint8_t extraFinePortaDown;
    uint8_t extraFinePortaUp;
    uint8_t volSlide;        // Axy, 5xy, 6xy
    uint8_t panSlide;
    uint8_t retrigVolume;
    uint8_t retrigInterval;
    uint8_t tonePortaSpeed;
    uint8_t vibratoPos, vibratoSpeed, vibratoDepth;
    uint8_t tremoloPos, tremoloSpeed, tremoloDepth;
    uint8_t tremorCount, tremorOn, tremorOff;
    uint8_t waveControl;     // vibrato low nibble, tremolo high nibble
    int8_t fineVolSlide;     // EAy / EBy shared, signed
    uint8_t finePortaUp;
    uint8_t finePortaDown;
    // Read in FT2 mode only (the default dialect keeps them at their start).
    int8_t finetune;         // the sounding note's finetune, 1/128 semitone (glissando, arpeggio)
    uint8_t soundingInstrument; // 0-based: the instrument of the note that sounds
    uint8_t portaDownSpeed;  // 2xx memory (1xx keeps portaSpeed)
    uint8_t fineVolUp;       // EAy memory
    uint8_t fineVolDown;     // EBy memory
    uint8_t glissando;       // E3x: tone portamentos heard in semitones
    uint8_t tremorMuted;     // the tremor's off phase, heard until a volume command
    uint8_t retrigCount;     // Rxy's tick counter, 0..15
    uint8_t panSustainHeld;  // the panning envelope reached its sustain point with the key down
    int32_t heldPeriodOffset; // a volume-column vibrato's last offset, kept on the rows after it
    int32_t heardGlobalVolume; // the global volume the voice last had, 0..64
    // The period and offset the voice's step was last worked out from (the
    // voice switch carries the step over): unchanged, the step stands.
    int32_t pitchPeriod, pitchOffset;
    uint8_t pitchKnown;
};

struct EffectContext;
struct SongState;
typedef void (*EffectHandler)(Channel*, EffectContext*);

// The dialect a song plays in, chosen once when it is loaded (MUSIC_FT2,
// MUSIC_FT2_AUTO) and read wherever the default dialect and FastTracker 2
// differ: whole handlers through the tables, small differences through the
// choices. ChooseDialect (sequencer.cpp) fills it in.
struct Dialect {
    const EffectHandler* rowHandlers;   // tick 0, by effect number
    const EffectHandler* tickHandlers;  // ticks 1.. (and a pattern-delay repeat's tick 0), by effect number
    void (*ProcessCells)(SongState&, const Cell* rowCells);     // a row's cells on tick 0
    void (*ProcessTickCells)(SongState&, const Cell* rowCells); // the row's cells on the later ticks
    uint8_t ft2;                 // non-zero: FastTracker 2's rules
    uint8_t patternHeaderLength; // the loader honours each pattern header's length
    uint8_t panSustainLatches;   // a panning sustain reached before key-off holds for good
    uint8_t releasedSustainEndsLoop; // after key-off a loop ending at the sustain point is not taken
    uint8_t autoVibratoFt2;      // advanced before it is heard, pitch up first, no sweep after key-off
    uint8_t squareRootPanning;   // left and right by the square root of the panning split
};

struct LoopCopy;

struct Song {
    Pattern* patterns;
    Instrument* instruments;
    uint32_t samplesLeftInTick;
    int32_t globalVolume;
    int32_t tick;
    int32_t speed;
    int32_t order;
    int32_t row;
    int32_t extraTicks;
    int32_t nextOrder;
    int32_t nextRow;
    uint32_t channelCount;   // 1..255
    Voice* voices;           // 2 x channelCount
    Channel* channels;
    LoopCopy* loopCopies;    // the mixer's, one for each of the first copySlots voices
    uint32_t copySlots;      // 2 x channelCount, at most COPY_SLOTS
    uint32_t samplesPerTick; // output frames per tick, 2.5 x outputRate / BPM (120000 / BPM at 48000 Hz)
    uint32_t outputRate;     // frames per second rendered, 8000..192000; 0 = 48000
    uint16_t songLength;
    uint16_t restartPosition;
    uint8_t headerChannels;
    uint8_t globalVolumeSlide;
    uint16_t patternCount;
    uint16_t instrumentCount;
    uint16_t flags;          // XM_FLAG_* (music/xm_format.h)
    uint16_t defaultTempo;
    uint16_t defaultBpm;
    uint16_t version;        // the header's format version: 0x0104, or 0x0102 in old files
    uint8_t orders[256];
    Dialect dialect;
    int32_t pendingGlobalVolume; // FT2 mode: a Gxx heard from the next tick, -1 none
    int32_t delayRepeats;        // FT2 mode: EEx repeats of the row still to come
    uint8_t repeatingRow;        // FT2 mode: this pass is a pattern-delay repeat
    int32_t carriedRow;          // FT2 mode: where the next pattern starts after an E6x jump (0: row 0)
    // A bit for each voice that may sound: set when a voice is given a
    // sample, cleared when the mixer finds it ended. The mixer visits only
    // these (most voices are off, and a scan of them all mispredicts).
    uint64_t soundingVoices[8];
};

static_assert(8 * sizeof(Song::soundingVoices) >= 2 * 255, "a bit for each voice of 255 channels");

// Marks v (one of song.voices) as one that may sound.
inline void MarkSounding(Song& song, const Voice* v) {
    size_t i = size_t(v - song.voices);
    song.soundingVoices[i >> 6] |= uint64_t(1) << (i & 63);
}

// ---- Output stream -----------------------------------------------------------

// One aligned word shared by the caller's thread and the playback thread: every
// read and write is a whole atomic access (relaxed, no lock), so neither side
// ever sees a torn value and the race checker sees no data race. Reads and
// writes look like those of a plain T; a compound update is a read then a
// write, which is right because each word has one writer.
template <typename T>
struct SharedWord {
    T value;
    operator T() const { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
    SharedWord& operator=(T v) {
        __atomic_store_n(&value, v, __ATOMIC_RELAXED);
        return *this;
    }
    // Takes the word and leaves v in its place, in one step (a word with
    // writers on both threads).
    T Exchange(T v) { return __atomic_exchange_n(&value, v, __ATOMIC_ACQ_REL); }
    SharedWord& operator+=(T v) { return *this = (T)(T(*this) + v); }
    SharedWord& operator++() { return *this = (T)(T(*this) + 1); }
};

struct BlockStats {
    SharedWord<uint32_t> levels;    // mean |left| << 16 | mean |right|, after master volume
    SharedWord<uint32_t> position;  // order << 16 | row, after the block was mixed
};

enum {
    MUSIC_FRAMES_PER_MS = MUSIC_SAMPLE_RATE / 1000,
    MIX_FRAMES = DEVICE_BLOCK_BYTES / DEVICE_FRAME_BYTES,  // frames per block, 1024
    // The mix buffer is a ring of whole blocks: the block being mixed, and
    // after it the rest of a tick that began in it, so a tick of up to
    // MIX_RING_FRAMES - MIX_FRAMES + 1 frames is mixed in one piece (longer
    // ones in pieces of what the ring holds).
    MIX_RING_FRAMES = 8 * MIX_FRAMES,
    // The ring holds the left values of its frames, then the right ones: a
    // frame's right value lies this far past its left.
    MIX_PLANE = MIX_RING_FRAMES,
    OUTPUT_BLOCKS = DEVICE_LOOP_BLOCKS,
    OUTPUT_BLOCK_BYTES = DEVICE_BLOCK_BYTES,
    OUTPUT_BUFFER_BYTES = DEVICE_LOOP_BYTES,
    READ_CACHE_BYTES = 8192
};

// ---- Sources -------------------------------------------------------------------

// The operations of one source kind, chosen by SelectSource. OpenSource takes
// StartMusic's module and moduleArg and sets sourcePosition to 0 (memory: it
// also sets sourceData and sourceLength from them). ReadSource copies count
// bytes (none when count <= 0) from sourcePosition on and advances it by count;
// bytes outside the module read as zero, and a memory read that starts at or
// past the end leaves the position where it is. CloseSource releases what
// OpenSource took. Loading thread only.
struct SongState;
struct MusicSource {
    void (*OpenSource)(SongState& state, uintptr_t module, uintptr_t moduleArg);
    void (*ReadSource)(SongState& state, void* destination, int32_t count);
    void (*CloseSource)(SongState& state);
};

// ---- The parts of the engine's state ------------------------------------------

// The sequencer's flow (sequencer.cpp).
struct SequencerState {
    // SetMusicOrder's request, from any thread: bit 31 pending, bits 0..15 the order.
    SharedWord<uint32_t> orderJumpRequest;
    // What the row just processed decided: whether its Bxx or Dxy aimed past
    // the order list (the handlers turn that into order 0), and whether an E6x
    // jumped back (rows played again by design, not a loop point).
    uint8_t jumpPastEnd;
    uint8_t patternLoopJumped;
};

// Loop watch for renderers that stop where a song repeats itself: one bit per
// order and row (rows from 256 on are not tracked) played since the watch
// began or since the last loop point (sequencer.cpp).
struct LoopWatch {
    uint8_t watching;
    uint8_t reached;
    uint32_t point;               // order << 16 | row of the loop point reached
    uint8_t playedRows[256 * 256 / 8];
    // The song's flow after each E6x jump back since the watch began or since
    // the last loop point, as a hash of everything the flow depends on: the
    // position, the jump's target and every channel's loop row and count. The
    // same flow twice is an endless E6x loop, whose replayed rows are
    // unbooked: the jump's target is then a loop point.
    uint64_t loopFlows[1024];
    uint32_t loopFlowCount;
    uint8_t loopAtNextRow;
};

// Short forward loops, laid end to end: a voice inside one is mixed from the
// copy, so a call takes one segment instead of one per turn of the loop. The
// turns only take whole loop lengths off the position (the fraction stays),
// so the frames read and their order are the same; the copy's frame L is
// the loop's first, as the guard frame the loader writes. A copy serves its
// voice for as long as it plays the same loop: the copies belong to the
// song's tables, and nothing writes a sample's frames after the load (what
// does must call ForgetLoopCopies).
enum {
    COPY_MAX_LOOP = 256,                // frames
    COPY_MIN_FRAMES = MIX_FRAMES,       // a call at a step up to 1 stays inside
    COPY_SLOTS = 64,                    // voices 0..63 at most have one each (Song::loopCopies)
    COPY_CAPACITY = COPY_MIN_FRAMES + 2 * COPY_MAX_LOOP + SAMPLE_GUARD_FRAMES
};

struct LoopCopy {
    const int16_t* source;  // the loop's first frame in the sample it was made from
    uint32_t loopLength;
    uint32_t frames;        // whole turns, at least COPY_MIN_FRAMES + loopLength
    uint8_t hasPairs;       // pairs made (the level in use has pair kernels)
    int16_t data[COPY_CAPACITY];
    uint32_t pairs[COPY_CAPACITY];  // pair i: data[i] in the low half, data[i + 1] in the high
};

// The mixer's state (mix/).
struct MixState {
    SharedWord<const MixLevelRecord*> level;  // the level in use; null: chosen at the first mix
    uint64_t audibleVoiceFrames;  // output frames mixed by voices that were not silent, since the load
    uint32_t blockFrame;          // mixBuffer frame of the block's first, a multiple of MIX_FRAMES
    uint32_t mixedAhead;          // frames of the current tick already mixed past the block's end
    uint32_t rampFrames;          // frames of a volume ramp at the song's rate; 0 = 128 (48000 Hz)
};

// The linear frequency of an exponent, 8363 x 2^(n / 768), memoised: a song
// uses few distinct periods and the power costs far more than a look-up. The
// table keeps exact results, so the output is the same with or without it
// (voice.cpp).
struct LinearEntry {
    int64_t n;
    int64_t frequency;
    uint8_t used;
};

// What the loader keeps while it loads (loader.cpp): the load's allowances
// for a module cut short, and the count of what it asked of the source.
struct LoadState {
    uint64_t missingCellsLeft;
    uint64_t missingFramesLeft;
    void (*uncountedRead)(SongState& state, void* destination, int32_t count);  // the source's own read
    int64_t furthestRead;         // the furthest byte the headers led the loader to
    int64_t readLag;              // reads a memory source skipped at its end
    uint32_t missingBytes;        // bytes the headers declare past the module's end
    uint32_t failure;             // ORVMUSIC_ERROR_* of a load that failed (the first cause), else 0
};

// An offline song: OpenMusic's or a handle's (offline.cpp).
struct OfflineState {
    uint8_t open;                 // OpenMusic (or the handle) loaded the song now in the state
    uint8_t stopAtLoop;
    uint32_t endState;            // MUSIC_END_*
    uint32_t blockFrames;         // frames of block that hold the song
    uint32_t blockRead;           // of those, frames already handed out
    uint32_t position;            // order << 16 | row after the last block mixed
    uint32_t levels;              // the last block's levels, as BlockStats::levels
    alignas(8) uint8_t block[OUTPUT_BLOCK_BYTES];  // the last block mixed, 16-bit stereo (8: what every heap gives)
};

// ---- One song's state ----------------------------------------------------------

// Everything one loaded song needs, from its load to its last frame: the
// module, the flow, the mixer's and the loader's working records and its own
// heap. The engine's operations take it as their first argument, so songs in
// different records never touch each other; the device player holds one of
// them (MusicPlayer::state), and every handle of the library one more.
struct SongState {
    Song song;
    PlatformHeap heap;              // 0 = none
    PlatformFile fileHandle;        // module file while loading
    union {                         // never in use at the same time
        // The mix, the left values of the ring's frames, then (MIX_PLANE on)
        // the right ones: the block from frame mixState.blockFrame on, then
        // mixState.mixedAhead frames of the next (wrapping round).
        // Every other frame is zero between blocks, the block's own too.
        int32_t mixBuffer[2 * MIX_RING_FRAMES];
        uint8_t readCache[READ_CACHE_BYTES];
    };
    uint8_t noLoop;
    uint32_t openFlags;             // the load's flags, read by the loader (the dialect)
    int32_t sourceLength;
    int32_t sourcePosition;
    const uint8_t* sourceData;
    int32_t cacheBlock;             // multiple of 8192, -1: nothing cached
    SharedWord<uint32_t> masterVolume; // 1..32768, 0 = never set
    MusicSource source;
    SharedWord<uint32_t> playedMs;  // play time, milliseconds
    char title[24];                 // written by the load, cleared by StopMusic: caller's thread only
    Sample silentSample;
    // Stands in for instrument 0 of a module without instruments: no samples,
    // so every note selects the silent sample.
    Instrument blankInstrument;
    SequencerState sequencer;
    LoopWatch loopWatch;
    MixState mixState;
    LinearEntry linearCache[256];
    LoadState load;
    OfflineState offline;
    uint8_t muting;                 // some bit of muteMask is set
    uint32_t muteMask[ORVMUSIC_MUTE_WORDS];  // bit c & 31 of word c >> 5: channel c is silent
};

// ---- The device player -----------------------------------------------------------

// StartMusic's playback: the device, its ring and the thread that fills it,
// around the one song it plays. The public calls without a handle work on it.
struct MusicPlayer {
    SongState state;                // the song; also OpenMusic's
    PlatformDeviceTime deviceTime;  // scratch for the position query
    PlatformThread thread;          // 0 = none
    PlatformDevice device;          // 0 = none
    uint32_t writeBlock;            // 0..15, next block to render
    SharedWord<int32_t> stopRequested; // non-zero asks the playback thread to end
    SharedWord<uint8_t> paused;     // non-zero while paused
    alignas(16) uint8_t outputBuffer[OUTPUT_BUFFER_BYTES];  // 16-bit frames, read as such
    PlatformWaveHeader waveHeader;
    SharedWord<uint32_t> statsIndex; // 0..15, the block the device plays
    BlockStats statsRing[OUTPUT_BLOCKS];
    // A MUSIC_NO_LOOP song's end, heard through before the engine lets go.
    SharedWord<uint8_t> songEnded;  // the song's last frame is rendered; every block after it is silence
    uint32_t endBytes;              // device byte count once the song's last block has played (playback thread)
    SharedWord<uint8_t> endReleased; // the playback thread has released the ended song; the title reads empty
    uint32_t error;                 // ORVMUSIC_* of the last call without a handle that could fail (caller's thread)
};

// Stores a call's failure reason in *slot and returns 0, the failed call's result.
inline uint32_t Failed(uint32_t* slot, uint32_t reason) {
    *slot = reason;
    return 0;
}

extern MusicPlayer musicPlayer;

// ---- Internal operations ---------------------------------------------------------

// Sources (source.cpp). SelectSource fills state.source from StartMusic's
// flags: MUSIC_FROM_MEMORY (also with MUSIC_FROM_FILE) memory, MUSIC_FROM_FILE
// file, neither a raw-data resource. SeekSource, shared by every kind, sets
// sourcePosition to offset, or moves it by offset when relative is non-zero.
void SelectSource(SongState& state, uint32_t flags);
void SeekSource(SongState& state, int32_t offset, int relative);

// Loader (loader.cpp). LoadModule reads the opened source into song and the
// records in state.heap; it returns 0 when an allocation fails or the
// module does not fit the records (no channels, song length above 256, more
// than 16 samples, sample headers outside 18..40 bytes, packed data with 0
// rows, a pattern claiming far more cells than the module holds), else
// non-zero. A sample claiming far more frames than the module holds is cut.
// What it allocated stays in the heap either way; load.failure tells why it
// failed (ORVMUSIC_ERROR_NOT_XM, _CUT_SHORT or _OUT_OF_MEMORY). Loading thread only.
int LoadModule(SongState& state);
// The one way a song is loaded (StartMusic, OpenMusic, the tests): a new
// private heap, the source StartMusic's flags select, LoadModule, the source
// closed, the bytes missing past the module's end counted (load.missingBytes),
// the song at order 0, row 0 with no order jump pending, the mix level chosen.
// Expects a song state without a heap. 0 when the module does not load (the heap is then
// gone; load.failure the reason, ORVMUSIC_ERROR_CANNOT_OPEN and _NOT_A_FILE
// from the source), else non-zero. The output rate is song.outputRate, 0
// taken as 48000.
int LoadSong(SongState& state, uintptr_t module, uintptr_t moduleArg, uint32_t flags);
// A zero-filled block from state.heap; 0 when there is none or it is full.
void* AllocZeroed(SongState& state, size_t size);
// samplesPerTick = floor(5 x rate / (2 x bpm)): 120000 / bpm at 48000 Hz, 120000 for bpm 0.
void SetBpm(Song& song, uint32_t bpm);
// Fills in song.dialect from the load's flags and the module's 20-byte
// tracker field: MUSIC_FT2, or MUSIC_FT2_AUTO with "FastTracker v2.00",
// chooses FT2 mode, anything else the default dialect.
void ChooseDialect(Song& song, uint32_t flags, const uint8_t* tracker);

// Block mixer (mix/mix_block.cpp). MixBlock mixes up to MIX_FRAMES frames of
// the song into mixBuffer from frame 0, running each tick at its frame and
// adding the play time; it stops early at the song's end (RunTick returned
// 0) or, with stopAtLoop, at a loop point (the tick there is left to the next
// call). ConvertMix: the final stage of the level in use at the master
// volume, from mixBuffer (left zero) into 16-bit samples at destination;
// returns the block's levels.
enum MixStop { MIX_STOP_FULL = 0, MIX_STOP_SONG_END = 1, MIX_STOP_LOOP = 2 };
struct MixedBlock {
    uint32_t frames;  // 0..MIX_FRAMES
    MixStop stop;     // why it stopped
};
MixedBlock MixBlock(SongState& state, bool stopAtLoop);
uint32_t ConvertMix(SongState& state, uint8_t* destination);
// ClearMix, the load's last step: mixBuffer all zero again (the read cache's
// bytes and the last song's mix cleared; a new state starts zeroed), the block at frame 0.
void ClearMix(SongState& state);
// The level the song mixes at (chosen at its load, or at its first mix
// without one); ActiveMixLevel is the default engine's.
const MixLevelRecord* SongMixLevel(SongState& state);

// Player (player.cpp). RenderBlock fills block writeBlock of outputBuffer and
// books its statistics, then advances writeBlock (mod 16). A paused engine
// renders silence and moves nothing. When a MUSIC_NO_LOOP song ends inside the
// block, the rest of the block is silence and songEnded is set; from then on
// every block is silent. Without a device (a test) stopRequested is set too.
// Rendering thread only.
void RenderBlock();
// The playback thread: refills every block the device has finished, then
// sleeps until the device is due to finish the next (a block's time at most),
// until stopRequested is set; StopMusic wakes it at once. Once a MUSIC_NO_LOOP
// song has ended it goes on refilling with silence until the device has played
// the song's last block and a whole loop after it, then releases device, heap
// and statistics itself (leaving its own handle for StopMusic) and returns.
uint32_t PlaybackThread(void* parameter);
// The master volume (1..32768) of a public level 0..25; above 25 taken
// unsigned counts as 25.
uint32_t MasterVolumeOfLevel(int32_t level);
// For tests: stops the engine and returns every field of musicPlayer to its
// initial value (masterVolume 0 included). The mix level cap stays.
void ResetMusicPlayer();

// Offline songs (offline.cpp), OpenMusic's and the handles'. OpenSong loads
// the module into a state without a heap at state.song.outputRate and makes
// it an offline song at order 0, row 0 (0 when it does not load: reason in
// state.load.failure). RenderOfflineBlock mixes the next block into
// offline.block, stopping at the song's end and, with stopAtLoop, at a loop
// point; a whole block it writes to frames instead where room (frames) holds
// it, all handed out then (true); TakeBlockFrames copies up to frameCount of
// its frames not yet handed out and returns how many. OfflineStats: the default engine's offline
// position and levels, false when it has no offline song.
int OpenSong(SongState& state, uintptr_t module, uintptr_t moduleArg, uint32_t flags);
bool RenderOfflineBlock(SongState& state, int16_t* frames, uint32_t room);
uint32_t TakeBlockFrames(SongState& state, int16_t* frames, uint32_t frameCount);
void FillMusicInfo(const SongState& state, MusicInfo* info);
bool OfflineStats(uint32_t* position, uint32_t* levels);

// Mixer (mix/mixer.cpp). Mixes frameCount (>= 1) frames of every voice into
// mixBuffer from frame destinationFrame on and advances the voices.
void MixVoices(SongState& state, uint32_t destinationFrame, uint32_t frameCount);
// The copies of short loops made again at their next use: for sample frames
// rewritten in place.
void ForgetLoopCopies(Song& song);

// Sequencer (sequencer.cpp). RunTick returns 0 when the song has ended with
// noLoop set (the caller then stops), else non-zero: the end comes at the row
// start after the last row (or after a Bxx / Dxy aiming past the order list),
// so every tick of that row is played first.
int RunTick(SongState& state);
const Pattern* ProcessRow(SongState& state);
void ProcessTick(SongState& state);
// Number of order entries played, 1..256: songLength, except that an empty
// order list plays entry 0 and a list longer than the 256 stored entries
// plays those 256. Successor orders at or beyond it become 0.
int32_t PlayedSongLength(const Song& song);
// Order jump for SetMusicOrder, callable from any thread, never blocks: asks
// that the next row be row 0 of order index (order & 0xFFFF), or of order 0
// when that index is not below songLength. The request is one atomic word,
// taken whole by RunTick at the start of the next row (the current row plays
// to its end); a newer request replaces one not yet taken.
void RequestOrderJump(SongState& state, int32_t order);
// Drops a request not yet taken; call before a new module starts playing.
void ClearOrderJump(SongState& state);
// Loop watch for the offline renderer: while on, every row start is booked,
// and a row booked before (outside an E6x pattern loop, whose repeats are
// unbooked) is a loop point; the booking then starts over from it. Turning
// the watch on or off clears it. TakeLoopPoint returns 1 once per loop point
// reached, with its order << 16 | row, else 0. Rendering thread only.
void WatchForLoops(SongState& state, int on);
int TakeLoopPoint(SongState& state, uint32_t* position);

// Voice update (voice.cpp).
// One tick of the volume (kind CHANGE_VOLUME) or panning (CHANGE_PANNING)
// envelope of the channel's instrument; sets the kind's change bit. Point
// counts above 12 are taken as 12, and a loop whose start or end is not one of
// the points is ignored, so every read stays inside the instrument's record.
// A function each, so that a call names its kind and passes no more.
void StepVolumeEnvelope(const Song& song, Channel* channel, const Instrument* instrument);
void StepPanningEnvelope(const Song& song, Channel* channel, const Instrument* instrument);
inline void StepEnvelope(const Song& song, Channel* channel, const Instrument* instrument, int kind) {
    if (kind == CHANGE_VOLUME) StepVolumeEnvelope(song, channel, instrument);
    else StepPanningEnvelope(song, channel, instrument);
}
void UpdateVoice(SongState& state, Channel* channel, const Sample* sample, const Instrument* instrument);
// Sets the volume of the voice of every channel whose mute bit changed
// (changed, as muteMask) anew: a muted one ramps down to silence at once.
void ApplyMute(SongState& state, const uint32_t changed[ORVMUSIC_MUTE_WORDS]);
// What every note start restarts: both envelopes, the auto-vibrato, the key,
// and the vibrato and tremolo positions unless their control says to keep them.
void RestartEnvelopes(Channel* channel);
// Period of note n (0-based semitones, relative note included) at a finetune
// of -128..127 in 1/128 semitone, in the song's frequency table.
int32_t NotePeriod(const Song& song, int32_t note, int32_t finetune);
int32_t AmigaPeriod(int32_t note, const Sample* sample);
// The same for a finetune given apart from any sample (E5y).
int32_t AmigaPeriodForFinetune(int32_t note, int32_t finetune);
// Quarter sine of the auto-vibrato, round(64 sin(pi i / 128)), i = 0..64.
extern const uint8_t AutoVibratoTable[65];

#endif
