// Loads any byte string as a memory module, then renders a few blocks of it.
#include "xm_writer.h"

namespace {

const int kBlocks = 8;  // about 170 ms of sound

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap of 16 MiB keeps runs fast; larger modules fail their allocation, cleanly.
    platformHeapLimit = size_t(16) << 20;
    if (!LoadXm(data, size)) return 0;
    musicPlayer.writeBlock = 0;
    musicPlayer.paused = 0;
    musicPlayer.masterVolume = 32768;
    // Odd sizes also take the song-end path, which releases the engine itself.
    musicPlayer.noLoop = size & 1;
    musicPlayer.stopRequested = 0;
    for (int i = 0; i < kBlocks && musicPlayer.heap; i++) RenderBlock();
    UnloadXm();
    return 0;
}
