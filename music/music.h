/* The music engine's public interface: an XM module player rendering
   48000 Hz 16-bit stereo. Callable from C and C++. Every call is made from one
   thread (the caller's); playback runs on the engine's own thread. */
#ifndef ORVALIS_MUSIC_H
#define ORVALIS_MUSIC_H

#include <stdint.h>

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
   or with MUSIC_STOP_AT_LOOP at a loop point (GetMusicEnd tells which). */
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

#ifdef __cplusplus
}
#endif

#endif
