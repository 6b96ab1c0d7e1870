// Whole renders by hash: the fixtures and the embedded module, rendered once
// through (to their end or their loop point), at every instruction-set level.
// The default dialect's hashes are pinned: any change to what a song sounds
// like in the default mode shows here. FT2 mode must give the same bytes at
// every level as the portable code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"

namespace {

struct Render {
    uint64_t hash;    // FNV-1a over the 16-bit frames as rendered
    uint64_t frames;
};

std::string FixturePath(const char* name) {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/fixtures/" + name + ".xm";
}

// Renders the module (a fixture path, or null for the embedded module) to
// its end or loop point with the extra open flags.
bool RenderOnce(const char* path, uint32_t flags, Render* out) {
    uint32_t source = path ? MUSIC_FROM_FILE : 0;
    uintptr_t module = path ? (uintptr_t)path : 1;
    if (!OpenMusic(module, 0, source | MUSIC_NO_LOOP | MUSIC_STOP_AT_LOOP | flags)) return false;
    musicPlayer.state.masterVolume = 32768;
    std::vector<int16_t> frames(2 * 4096);
    uint64_t hash = 0xcbf29ce484222325ull, total = 0;
    for (;;) {
        uint32_t n = RenderMusic(frames.data(), 4096);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frames.data());
        for (uint32_t i = 0; i < 4 * n; i++) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
        total += n;
        if (GetMusicEnd() != MUSIC_END_NONE || n == 0) break;
    }
    CloseMusic();
    *out = Render{hash, total};
    return true;
}

struct Pinned {
    const char* name;  // fixture name, or "embedded"
    uint64_t hash;
    uint64_t frames;
};

// The default dialect's renders. Only fx_vibrato_tremolo changed when the
// channel volume came to be clamped to 0..64: where its square tremolo ends,
// the last offset becomes part of the volume and took it past 64 (before the
// clamp 0xce619c16cb0601ad, the same length).
const Pinned defaultRenders[] = {
    {"fx_arpeggio_linear", 0x4ff446ae7c3d3eb2ull, 195840},
    {"fx_arpeggio_amiga", 0x138335b029e1309aull, 195840},
    {"fx_portamento", 0x783f5f544bece641ull, 184320},
    {"fx_vibrato_tremolo", 0x1589d9d5616a5635ull, 184320},
    {"fx_volume", 0x72ce76ef34cd213bull, 184320},
    {"fx_panning", 0xd08966b89043fe7full, 184320},
    {"fx_sample_offset", 0x1e4ec41e6492e0e7ull, 184320},
    {"fx_flow", 0xf01cc200e5ea9748ull, 266580},
    {"fx_notes", 0x76db26b618743213ull, 184320},
    {"embedded", 0xfc68dd60dd0fc793ull, 9164160},
};

bool RenderNamed(const char* name, uint32_t flags, Render* out) {
    std::string path = FixturePath(name);
    return RenderOnce(std::string(name) == "embedded" ? nullptr : path.c_str(), flags, out);
}

class RenderHashes : public ::testing::Test {
  protected:
    void TearDown() override { CapMixLevel(SupportedMixLevel()); }
};

TEST_F(RenderHashes, DefaultRendersAreUnchangedAtEveryLevel) {
    bool print = getenv("ORVALIS_PRINT_HASHES") != nullptr;
    for (const Pinned& p : defaultRenders) {
        for (int level = MIX_SCALAR; level <= SupportedMixLevel(); level++) {
            SCOPED_TRACE(std::string(p.name) + " at level " + std::to_string(level));
            CapMixLevel(level);
            Render r;
            ASSERT_TRUE(RenderNamed(p.name, 0, &r));
            if (print && level == MIX_SCALAR)
                printf("    {\"%s\", 0x%016llxull, %llu},\n", p.name, (unsigned long long)r.hash,
                       (unsigned long long)r.frames);
            EXPECT_EQ(r.hash, p.hash);
            EXPECT_EQ(r.frames, p.frames);
        }
    }
}

// FT2 mode: every level renders the portable code's bytes, and the mode does
// change what the fixtures written for the differences sound like.
TEST_F(RenderHashes, Ft2RendersAreTheSameAtEveryLevel) {
    int differing = 0;
    for (const Pinned& p : defaultRenders) {
        SCOPED_TRACE(p.name);
        CapMixLevel(MIX_SCALAR);
        Render portable, plain;
        ASSERT_TRUE(RenderNamed(p.name, MUSIC_FT2, &portable));
        ASSERT_TRUE(RenderNamed(p.name, 0, &plain));
        if (portable.hash != plain.hash) differing++;
        for (int level = MIX_SSE2; level <= SupportedMixLevel(); level++) {
            SCOPED_TRACE(level);
            CapMixLevel(level);
            Render r;
            ASSERT_TRUE(RenderNamed(p.name, MUSIC_FT2, &r));
            EXPECT_EQ(r.hash, portable.hash);
            EXPECT_EQ(r.frames, portable.frames);
        }
    }
    EXPECT_GE(differing, 8);
}

}  // namespace
