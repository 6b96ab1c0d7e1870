/* The music engine's public interface: an XM module player rendering 16-bit
   stereo. Callable from C and C++. The calls without a handle (StartMusic ...
   ExportMusicXm) work on one default engine at 48000 Hz and are made from one
   thread (the caller's); playback runs on the engine's own thread. The song
   handles at the end (OrvMusic...) are engines of their own. */
#ifndef ORVALIS_MUSIC_H
#define ORVALIS_MUSIC_H

#include <stdint.h>

#include "orvmusic_version.h" /* MUSIC_VERSION_MAJOR, _MINOR, _PATCH: the project's version */

#ifdef __cplusplus
extern "C" {
#endif

/* Frames per second of every render and of the device (16-bit stereo). */
enum { MUSIC_SAMPLE_RATE = 48000 };

enum {
    MUSIC_FROM_MEMORY = 1,     /* module: address, moduleArg: byte count */
    MUSIC_FROM_FILE = 2,       /* module: file name; ignored with MUSIC_FROM_MEMORY */
    MUSIC_NO_LOOP = 8,         /* play once: heard to the end, then the engine lets go */
    MUSIC_START_PAUSED = 0x10, /* start silent; the song begins at ResumeMusic */
    MUSIC_FT2 = 0x40,          /* play the song as FastTracker 2 does, not in the default dialect */
    MUSIC_FT2_AUTO = 0x80      /* MUSIC_FT2 when the module's tracker field says "FastTracker v2.00" */
};

/* Stops whatever plays, then loads and starts the module. Without flags 1 and 2
   module is a resource id or name, moduleArg the module handle (0 = own program).
   A null module only stops. Returns non-zero on success, 0 on failure (also
   at once while an earlier start's device open, given up on after 1 s, still
   waits in the sound system). */
uint32_t StartMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags);
/* Stops playback and releases everything (waits for the playback thread
   first; a device stuck in the sound system costs at most 500 ms). On a
   stopped engine it changes nothing. Returns 0. */
uint32_t StopMusic(void);
/* Pause: the engine renders silence from the next block on and holds the song
   position; what is already in the 341 ms loop is still heard. */
void PauseMusic(void);
/* Resume: the song goes on where it stopped, heard after the silent blocks. */
void ResumeMusic(void);
/* Master volume by level 0..25 (2 dB steps, 25 = unity); above 25 taken
   unsigned (every negative level too) counts as 25. Takes effect at once and
   persists across stops and starts. */
void SetMusicVolume(int32_t level);
/* Jumps to row 0 of an order index (its low 16 bits) at the next row start;
   an index not below the song's length jumps to order 0. */
void SetMusicOrder(int32_t order);
/* The getters read one word each and describe the block being heard (each
   block rendered while paused leaves them one block further behind); all are
   0, and the title empty, when stopped. */
uint32_t GetMusicLevels(void);    /* mean |left| << 16 | mean |right|, 0..32767 each */
uint32_t GetMusicPosition(void);  /* order index << 16 | row */
uint32_t GetMusicTime(void);      /* milliseconds played; with MUSIC_NO_LOOP 0 once the end is heard */
const char* GetMusicTitle(void);  /* the song's title, at most 20 characters */

/* Offline rendering: the caller pulls the audio, without a device or a
   thread. It shares the one engine with the calls above: StartMusic and
   StopMusic end an offline song, and while StartMusic's playback runs (also
   after its song has ended, until StopMusic) every call here is refused with 0.
   The getters above read the offline song's position after the frames rendered
   so far, its play time, the levels of the last 1024 frames and its title. */
enum {
    MUSIC_STOP_AT_LOOP = 0x20  /* OpenMusic: RenderMusic also stops where the song
                                  would play a row it has already played */
};
enum {
    MUSIC_END_NONE = 0,        /* the song goes on */
    MUSIC_END_SONG = 1,        /* a MUSIC_NO_LOOP song is over */
    MUSIC_END_LOOP = 2         /* stopped at a loop point; RenderMusic goes on */
};
typedef struct MusicInfo {
    uint32_t channels;
    uint32_t orders;           /* song length, as the header gives it */
    uint32_t restartPosition;
    uint32_t patterns;
    uint32_t instruments;
    uint32_t linearTable;      /* 1 linear frequency table, 0 Amiga periods */
    uint32_t tempo;            /* initial ticks per row */
    uint32_t bpm;              /* initial beats per minute */
    uint32_t missingBytes;     /* bytes the headers declare past the module's end */
} MusicInfo;

/* Loads a module as StartMusic does (the same flags; MUSIC_START_PAUSED is
   ignored) without a device, ending whatever plays offline. The song starts
   at order 0, row 0 (SetMusicOrder before the first RenderMusic starts it
   elsewhere). Non-zero when loaded, 0 when refused or the module does not load. */
uint32_t OpenMusic(uintptr_t module, uintptr_t moduleArg, uint32_t flags);
/* Renders up to frameCount frames of 48000 Hz 16-bit stereo (left, right)
   into frames and returns how many it rendered: fewer only at the song's end,
   or with MUSIC_STOP_AT_LOOP at a loop point (GetMusicEnd tells which). A
   loop point is found only when its tick is mixed: one that falls exactly on
   a 1024-frame block edge, where the last call ended, ends the next call
   with 0 frames and MUSIC_END_LOOP. Loop on GetMusicEnd, not on a non-zero
   count (OrvMusicRender never returns 0 there). */
uint32_t RenderMusic(int16_t* frames, uint32_t frameCount);
/* MUSIC_END_NONE, MUSIC_END_SONG or MUSIC_END_LOOP, as the last RenderMusic left it. */
uint32_t GetMusicEnd(void);
/* The offline song's header values; non-zero when filled in. */
uint32_t GetMusicInfo(MusicInfo* info);
/* Voice-frames rendered so far by voices that can be heard (one output
   frame of one voice whose volume is not zero on both sides), counted as
   they are mixed: up to the end of the tick under way. */
uint64_t GetMusicVoiceFrames(void);
/* Unloads the offline song; non-zero when it did. */
uint32_t CloseMusic(void);

/* ---- The module's texts and its standard XM layout ----
   Unlike the calls above, ReadMusicText touches no playback or offline state:
   it reads the module's bytes itself, walking them as the loader does. */
enum {
    MUSIC_NAME_BYTES = 23,       /* a name of up to 22 bytes and its terminating zero */
    MUSIC_TITLE_BYTES = 21       /* a module or tracker name of up to 20 bytes and a zero */
};
typedef struct MusicText {
    uint32_t identified;         /* 1: the file begins with "Extended Module: "; 0 (the
                                    compact form) also leaves trackerName empty and version 0 */
    char moduleName[MUSIC_TITLE_BYTES];   /* the 20 name bytes up to the first zero, as stored */
    char trackerName[MUSIC_TITLE_BYTES];  /* the 20 tracker name bytes up to the first zero */
    uint32_t version;            /* the format version the file gives, 0x0104 for the standard one */
    uint32_t songLength;         /* the order entries played, as the header gives it */
    uint8_t orders[256];         /* the pattern of every order index (the played ones count) */
    uint32_t instruments;        /* instrument blocks walked */
    uint32_t samples;            /* sample headers in them */
} MusicText;

/* Reads the texts of a module given as StartMusic and OpenMusic take it (the
   same module, moduleArg and the MUSIC_FROM_* flags; the other flags are
   ignored) into text, and keeps its instrument and sample names for the
   getters below until the next call. Names are the stored bytes up to the
   first zero (any byte value but zero; the caller decides how to show them);
   what lies past the module's end reads as zeros, so names there are empty.
   Non-zero when the module could be read at all (0: no such resource, or a
   file that does not open), the texts then describing as much of it as the
   loader would walk. */
uint32_t ReadMusicText(uintptr_t module, uintptr_t moduleArg, uint32_t flags, MusicText* text);
/* Instrument i's name (0-based) from the last ReadMusicText; "" past the instruments. */
const char* GetMusicInstrumentName(uint32_t instrument);
/* Sample headers of instrument i from the last ReadMusicText (0 past the instruments). */
uint32_t GetMusicSampleCount(uint32_t instrument);
/* The name of sample s of instrument i; "" past them or where the file's sample
   headers are too short to hold one (the compact form's 18 bytes). */
const char* GetMusicSampleName(uint32_t instrument, uint32_t sample);

/* Receives the next count bytes of an export; returns non-zero when it took
   them, 0 to stop the export. */
typedef uint32_t (*MusicWriteProcedure)(const void* bytes, uint32_t count, void* context);
/* Loads the module offline as OpenMusic does (ending whatever plays offline)
   and hands it to write, in pieces of at most 65536 bytes, as a standard XM
   file: the identification text and marker, the tracker name "Orvalis
   xmrender", version 0x0104, header sizes 276 / 263 / 40, every order entry
   played, every pattern and instrument as loaded, every sample as plain
   delta-coded 8- or 16-bit data at the resolution loaded, with the module's
   own names. The engine renders the file written exactly as it renders the
   module, with one exception plain data cannot hold: a 4-bit packed sample of
   odd length that plays without a loop, whose padding half-byte the engine
   decodes into one frame past the end, the last frame's interpolation
   partner (the export has silence there). Closes the offline song afterwards.
   1 when the whole file was handed over, MUSIC_EXPORT_DIFFERS when so but
   with such a sample; 0 when the module does not load, StartMusic's playback
   runs, or write returned 0. */
enum { MUSIC_EXPORT_DIFFERS = 2 };
uint32_t ExportMusicXm(uintptr_t module, uintptr_t moduleArg, uint32_t flags, MusicWriteProcedure write,
                       void* context);

/* ---- The library: versions, reasons, song handles ----
   Every name from here on starts with OrvMusic / ORVMUSIC_ (or MUSIC_VERSION_). */

/* The library's version at run time: MAJOR << 16 | MINOR << 8 | PATCH. */
uint32_t OrvMusicVersion(void);

/* Why a call failed. Each call that can fail sets its engine's reason: the
   handle's, or with a null handle the one of the calls above (the default
   engine); a call that succeeds sets ORVMUSIC_OK. */
enum {
    ORVMUSIC_OK = 0,
    ORVMUSIC_ERROR_CANNOT_OPEN = 1,     /* the file does not open, or no such resource */
    ORVMUSIC_ERROR_NOT_A_FILE = 2,      /* a FIFO, device or folder: refused without opening it for reading */
    ORVMUSIC_ERROR_NOT_XM = 3,          /* the bytes are not an XM module the engine plays */
    ORVMUSIC_ERROR_CUT_SHORT = 4,       /* the module is cut short beyond what can be played */
    ORVMUSIC_ERROR_OUT_OF_MEMORY = 5,   /* the heap's bound, or the system's memory */
    ORVMUSIC_ERROR_DEVICE = 6,          /* the output device is busy or missing */
    ORVMUSIC_ERROR_DEVICE_PLAYING = 7,  /* refused while StartMusic's playback runs */
    ORVMUSIC_ERROR_BAD_ARGUMENT = 8,    /* a null pointer, a rate out of range, ... */
    ORVMUSIC_ERROR_NO_SONG = 9,         /* no song is open */
    ORVMUSIC_ERROR_THREAD = 10,         /* the playback thread did not start */
    ORVMUSIC_ERROR_WRITE = 11           /* the export's writer stopped it */
};
typedef struct OrvMusic OrvMusic;
/* The reason of music's last call that could fail (null: the default engine's). */
uint32_t OrvMusicError(const OrvMusic* music);
/* A short English text for a reason ("not an XM module"); never null. */
const char* OrvMusicErrorText(uint32_t reason);

/* Song handles: any number of songs at once, each with its own state and its
   own private heap (bounded as every load is), independent of each other and
   of the calls above (a handle plays also while StartMusic's device does).
   Threads: different handles may be used from different threads at the same
   time; one handle must be used from one thread at a time (the caller
   serialises the calls on one handle). Nothing here blocks or starts a thread. */
enum {
    ORVMUSIC_RATE_MIN = 8000,
    ORVMUSIC_RATE_DEFAULT = 48000,  /* also for a rate of 0; renders exactly as RenderMusic */
    ORVMUSIC_RATE_MAX = 192000
};
/* Loads a module as OpenMusic does (the same module, moduleArg and flags;
   MUSIC_START_PAUSED ignored) into a new handle rendering rate frames per
   second (8000..192000, 0 for 48000): the tempo and the pitch are those of
   48000 Hz, within whole frames. Returns the handle, or null with the reason
   in *reason (reason may be null). A module cut short loads and tells the
   bytes it lacks in MusicInfo.missingBytes. */
OrvMusic* OrvMusicOpen(uintptr_t module, uintptr_t moduleArg, uint32_t flags, uint32_t rate, uint32_t* reason);
/* Renders up to frameCount frames (16-bit stereo, left then right) and
   returns how many; *end (end may be null) receives MUSIC_END_* as it stands
   after these frames. A loop point (MUSIC_STOP_AT_LOOP) ends a call: the
   frames up to it are returned with *end MUSIC_END_LOOP, and the next call
   goes on from it; a loop point right at the start of a call is reported
   with the frames after it, so 0 frames means only that nothing is left
   (the song's end, or a failed call). Loop points fall on tick starts, also
   on a 1024-frame block edge. */
uint32_t OrvMusicRender(OrvMusic* music, int16_t* frames, uint32_t frameCount, uint32_t* end);
/* As GetMusicEnd, GetMusicPosition, GetMusicTime, GetMusicLevels, GetMusicTitle
   ("" for a null handle), GetMusicInfo and GetMusicVoiceFrames, for the
   handle's song. They describe the song up to the last block mixed, which is
   at most 1024 frames ahead of the frames returned. The levels are those of
   the last 1024 frames mixed at 48000 Hz, at another rate of the last
   1024 x rate / 48000 (the same 21.3 ms). */
uint32_t OrvMusicEnd(const OrvMusic* music);
uint32_t OrvMusicPosition(const OrvMusic* music);
uint32_t OrvMusicTime(const OrvMusic* music);
uint32_t OrvMusicLevels(const OrvMusic* music);
const char* OrvMusicTitle(const OrvMusic* music);
uint32_t OrvMusicInfo(OrvMusic* music, MusicInfo* info);
uint64_t OrvMusicVoiceFrames(const OrvMusic* music);
/* The output rate the handle renders at. */
uint32_t OrvMusicRate(const OrvMusic* music);
/* As SetMusicOrder and SetMusicVolume (25 unity, the default), for the handle. */
void OrvMusicSetOrder(OrvMusic* music, int32_t order);
void OrvMusicSetVolume(OrvMusic* music, int32_t level);
/* Channel mute mask: bit (c & 31) of mask[c >> 5] silences channel c
   (0-based, up to 255) from the next tick on; all zero plays every channel.
   A muted channel goes on being played silently (its effects, envelopes and
   position run on), so unmuting it brings it back where the song is.
   Non-zero when set. */
enum { ORVMUSIC_MUTE_WORDS = 8 };
uint32_t OrvMusicSetMute(OrvMusic* music, const uint32_t mask[ORVMUSIC_MUTE_WORDS]);
/* Releases the handle and its heap; a null handle is ignored. */
void OrvMusicClose(OrvMusic* music);

#ifdef __cplusplus
}
#endif

#endif
