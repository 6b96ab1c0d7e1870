/* A program of another project that uses the installed engine: renders a
   module once through (to its end or its loop point) through a song handle
   and writes the raw 16-bit stereo frames, as `xmrender MODULE -o OUT.raw`
   does. Usage: consumer MODULE OUT.raw. Built as C99 with -pedantic. */
#include <stdio.h>

#include <orvmusic.h>

int main(int argc, char** argv) {
    static int16_t frames[2 * 4096];
    uint32_t reason, end = MUSIC_END_NONE, n;
    OrvMusic* music;
    FILE* out;
    if (argc != 3) {
        fputs("usage: consumer MODULE OUT.raw\n", stderr);
        return 2;
    }
    music = OrvMusicOpen((uintptr_t)argv[1], 0, MUSIC_FROM_FILE | MUSIC_NO_LOOP | MUSIC_STOP_AT_LOOP, 48000, &reason);
    if (!music) {
        fprintf(stderr, "consumer: %s: %s\n", argv[1], OrvMusicErrorText(reason));
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (!out) return 1;
    while (end == MUSIC_END_NONE && (n = OrvMusicRender(music, frames, 4096, &end)) > 0) fwrite(frames, 4, n, out);
    printf("%s: engine %u.%u.%u, %s\n", argv[1], MUSIC_VERSION_MAJOR, MUSIC_VERSION_MINOR, MUSIC_VERSION_PATCH,
           OrvMusicTitle(music));
    OrvMusicClose(music);
    return fclose(out) != 0;
}
