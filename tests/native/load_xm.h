// Test side of the XM writer (tests/support/xm_writer.h): loads module images into
// the engine without the player.
//
//   std::vector<uint8_t> image = BuildXm(m);
//   ASSERT_NE(LoadXm(image), 0);      // musicPlayer.state.song now holds the module
//   ...
//   UnloadXm();                       // destroys the heap, as StopMusic does
#ifndef ORVALIS_TESTS_LOAD_XM_H
#define ORVALIS_TESTS_LOAD_XM_H

#include "engine.h"
#include "tests/support/xm_writer.h"

// Loads `image` from memory through the engine's one song load (LoadSong),
// without the player. Returns its result; on failure the heap is already
// destroyed. A previous load is unloaded first.
inline void UnloadXm() {
    if (musicPlayer.state.heap) {
        PlatformHeap heap = musicPlayer.state.heap;
        musicPlayer.state.heap = 0;
        PlatformHeapDestroy(heap);
    }
}

inline int LoadXm(const uint8_t* data, size_t size) {
    UnloadXm();
    return LoadSong(musicPlayer.state, uintptr_t(data), uintptr_t(size), MUSIC_FROM_MEMORY);
}

inline int LoadXm(const std::vector<uint8_t>& image) {
    return LoadXm(image.empty() ? nullptr : image.data(), image.size());
}

#endif
