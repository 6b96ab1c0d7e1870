// Test side of the XM writer (tools/xm_writer.h): loads module images into
// the engine without the player.
//
//   std::vector<uint8_t> image = BuildXm(m);
//   ASSERT_NE(LoadXm(image), 0);      // musicPlayer.song now holds the module
//   ...
//   UnloadXm();                       // destroys the heap, as StopMusic does
#ifndef ORVALIS_TESTS_XM_WRITER_H
#define ORVALIS_TESTS_XM_WRITER_H

#include "engine.h"
#include "tools/xm_writer.h"

// Loads `image` through the memory source as StartMusic does: creates the
// engine's heap, selects and opens the memory source, runs LoadModule and
// closes the source. Returns LoadModule's result; on failure the heap is
// already destroyed. A previous load is unloaded first.
inline void UnloadXm() {
    if (musicPlayer.heap) {
        PlatformHeap heap = musicPlayer.heap;
        musicPlayer.heap = 0;
        PlatformHeapDestroy(heap);
    }
}

inline int LoadXm(const uint8_t* data, size_t size) {
    UnloadXm();
    musicPlayer.heap = PlatformHeapCreate();
    if (!musicPlayer.heap) return 0;
    musicPlayer.sourcePosition = 0;
    SelectSource(MUSIC_FROM_MEMORY);
    musicPlayer.source.OpenSource(uintptr_t(data), uintptr_t(size));
    int result = LoadModule();
    musicPlayer.source.CloseSource();
    if (!result) UnloadXm();
    return result;
}

inline int LoadXm(const std::vector<uint8_t>& image) {
    return LoadXm(image.empty() ? nullptr : image.data(), image.size());
}

#endif
