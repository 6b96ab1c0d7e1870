// render_levels: renders modules at every instruction-set level the processor
// offers and checks that each level gives the bytes of the portable code.
//
//   render_levels SECONDS OUTDIR MODULE...
//
// For each module, in the default dialect and in FT2 mode: the portable render
// (SECONDS of audio, the second half at a master volume below unity) goes to
// OUTDIR/<module file name>.raw (FT2 mode: <module file name>.ft2.raw), raw
// 16-bit stereo; every higher level is rendered again and compared in memory.
// Prints "supported LEVEL", then "NAME LEVEL same" or "NAME LEVEL differs at
// byte N", NAME being the module's file name (FT2 mode: with .ft2 added);
// exits 1 when a module does not load or a level differs.
// Built for Windows and natively, so renders can be compared across builds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine.h"

// Offline, block by block as the device is fed; the master volume is set in
// the engine's record, for a value between the public levels.
static bool Render(const char* module, uint32_t flags, uint32_t frames, int level, std::vector<uint8_t>* out) {
    CapMixLevel(level);
    if (!OpenMusic((uintptr_t)module, 0, MUSIC_FROM_FILE | flags)) return false;
    musicPlayer.state.masterVolume = 32768;  // a volume set by the last render stays otherwise
    out->clear();
    int16_t block[2 * MIX_FRAMES];
    uint32_t done = 0;
    while (done < frames) {
        if (done >= frames / 2) musicPlayer.state.masterVolume = 11585;  // about -9 dB
        uint32_t want = frames - done < uint32_t(MIX_FRAMES) ? frames - done : uint32_t(MIX_FRAMES);
        uint32_t n = RenderMusic(block, want);
        const uint8_t* at = reinterpret_cast<const uint8_t*>(block);
        out->insert(out->end(), at, at + 4 * n);
        done += n;
        if (n < want) break;
    }
    CloseMusic();
    return true;
}

static const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: render_levels SECONDS OUTDIR MODULE...\n");
        return 2;
    }
    uint32_t frames = uint32_t(atof(argv[1]) * MUSIC_SAMPLE_RATE);
    int supported = SupportedMixLevel();
    printf("supported %d\n", supported);
    int failed = 0;
    for (int run = 0; run < 2 * (argc - 3); run++) {
        const char* module = argv[3 + run / 2];
        uint32_t flags = run % 2 ? MUSIC_FT2 : 0;
        std::string name = std::string(BaseName(module)) + (flags ? ".ft2" : "");
        std::vector<uint8_t> reference, render;
        if (!Render(module, flags, frames, MIX_SCALAR, &reference)) {
            printf("%s does not load\n", module);
            failed = 1;
            continue;
        }
        std::string path = std::string(argv[2]) + "/" + name + ".raw";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(reference.data(), 1, reference.size(), f) != reference.size()) {
            printf("%s cannot be written\n", path.c_str());
            failed = 1;
        }
        if (f) fclose(f);
        for (int level = MIX_SCALAR + 1; level <= supported; level++) {
            Render(module, flags, frames, level, &render);
            size_t at = 0;
            while (at < reference.size() && at < render.size() && reference[at] == render[at]) at++;
            if (at == reference.size() && render.size() == reference.size()) {
                printf("%s %d same\n", name.c_str(), level);
            } else {
                printf("%s %d differs at byte %u\n", name.c_str(), level, unsigned(at));
                failed = 1;
            }
        }
    }
    fflush(stdout);
    return failed;
}
