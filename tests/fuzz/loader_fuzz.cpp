// Loads any byte string as a module through the memory source, then renders a
// few blocks of it; loads it once more through the file source.
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "xm_writer.h"

namespace {

const int kBlocks = 8;  // about 170 ms of sound

// The bytes as a file: an in-memory file reached through its /proc path.
void LoadThroughFile(const uint8_t* data, size_t size) {
    int fd = memfd_create("module", 0);
    if (fd < 0) return;
    if (size == 0 || write(fd, data, size) == ssize_t(size)) {
        char name[64];
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        UnloadXm();
        musicPlayer.heap = PlatformHeapCreate();
        musicPlayer.sourcePosition = 0;
        SelectSource(MUSIC_FROM_FILE);
        musicPlayer.source.OpenSource(uintptr_t(name), 0);
        LoadModule();
        musicPlayer.source.CloseSource();
        UnloadXm();
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap of 1 MiB (the program's own module takes about half of it) keeps
    // runs fast: larger modules fail their allocation, cleanly.
    platformHeapLimit = size_t(1) << 20;
    if (LoadXm(data, size)) {
        musicPlayer.writeBlock = 0;
        musicPlayer.paused = 0;
        musicPlayer.masterVolume = 32768;
        // Odd sizes also take the song-end path, which releases the engine itself.
        musicPlayer.noLoop = size & 1;
        musicPlayer.stopRequested = 0;
        for (int i = 0; i < kBlocks && musicPlayer.heap; i++) RenderBlock();
        UnloadXm();
    }
    LoadThroughFile(data, size);
    return 0;
}
