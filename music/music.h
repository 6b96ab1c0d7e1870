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
    MUSIC_START_PAUSED = 0x10  /* start silent; the song begins at ResumeMusic */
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
   frame of one voice whose volume is not zero on both sides). */
uint64_t GetMusicVoiceFrames(void);
/* Unloads the offline song; non-zero when it did. */
uint32_t CloseMusic(void);

#ifdef __cplusplus
}
#endif

#endif
