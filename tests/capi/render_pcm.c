/* Renders a module through the engine's public interface alone and writes
   the raw 16-bit stereo frames to a file: usage render_pcm MODULE OUT.pcm. */
#include <stdio.h>

#include "music/music.h"

int main(int argc, char** argv) {
    static int16_t frames[2 * 4096];
    uint32_t n;
    FILE* out;
    if (argc != 3) {
        fputs("usage: render_pcm MODULE OUT.pcm\n", stderr);
        return 2;
    }
    if (!OpenMusic((uintptr_t)argv[1], 0, MUSIC_FROM_FILE | MUSIC_NO_LOOP | MUSIC_STOP_AT_LOOP)) {
        fprintf(stderr, "render_pcm: %s does not load\n", argv[1]);
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (!out) return 1;
    do {
        n = RenderMusic(frames, 4096);
        fwrite(frames, 4, n, out);
    } while (GetMusicEnd() == MUSIC_END_NONE);
    CloseMusic();
    return fclose(out) != 0;
}
