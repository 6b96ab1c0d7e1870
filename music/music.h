/* The music engine's public interface: an XM module player rendering
   48000 Hz 16-bit stereo. Callable from C and C++. Every call is made from one
   thread (the caller's); playback runs on the engine's own thread. */
#ifndef ORVALIS_MUSIC_H
#define ORVALIS_MUSIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MUSIC_FROM_MEMORY = 1,     /* module: address, moduleArg: byte count */
    MUSIC_FROM_FILE = 2,       /* module: file name; ignored with MUSIC_FROM_MEMORY */
    MUSIC_NO_LOOP = 8,         /* play once: heard to the end, then the engine lets go */
    MUSIC_START_PAUSED = 0x10  /* start silent; the song begins at ResumeMusic */
};

/* Stops whatever plays, then loads and starts the module. Without flags 1 and 2
   module is a resource id or name, moduleArg the module handle (0 = own program).
   A null module only stops. Returns non-zero on success, 0 on failure. */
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

#ifdef __cplusplus
}
#endif

#endif
