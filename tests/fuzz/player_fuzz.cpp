// Plays any byte string as a module while a script works the player's
// controls, as a user and the game link would: order jumps in and out of the
// song, pause and resume, volume changes, a no-loop switch late in the song.
//
// Input: byte 0 holds the number of commands n (low 5 bits), then n commands
// of two bytes (operation, argument), then the module.
#include <string.h>

#include "load_xm.h"

namespace {

const int kMostBlocks = 32;  // about 0.7 s of sound per input
// Channel ticks rendered per input at most: a module of many channels and
// one-frame ticks would otherwise cost a thousand times a common one.
const int64_t kChannelTicks = 32768;

enum Operation {
    OP_RENDER,        // argument & 7, plus 1, blocks
    OP_ORDER,         // SetMusicOrder(argument): inside or past the song
    OP_ORDER_HIGH,    // SetMusicOrder with the high 16 bits set
    OP_PAUSE,
    OP_RESUME,
    OP_VOLUME,        // SetMusicVolume(argument as signed): below 0 and above 25 too
    OP_NO_LOOP,       // the song ends at its end from now on (argument odd) or loops
    OP_READ,          // the getters, as the display reads them
    OP_COUNT
};

int blocksLeft;
int64_t channelTicksLeft;

// One block as the playback thread renders it: the statistics entry moves on
// unless paused. Returns 0 when the song has ended and released the engine.
int PlayBlock() {
    if (!musicPlayer.state.heap || blocksLeft == 0) return 0;
    const Song& song = musicPlayer.state.song;
    uint32_t frames = song.samplesPerTick ? song.samplesPerTick : 1;
    channelTicksLeft -= int64_t(MIX_FRAMES / frames + 1) * song.channelCount;
    if (channelTicksLeft < 0) return 0;
    blocksLeft--;
    if (!musicPlayer.paused) musicPlayer.statsIndex = (musicPlayer.statsIndex + 1) & 15;
    RenderBlock();
    return musicPlayer.state.heap != 0;
}

// What the getters report stays inside what their contracts promise.
void CheckGetters() {
    uint32_t levels = GetMusicLevels();
    if ((levels >> 16) > 32767 || (levels & 0xFFFF) > 32767) __builtin_trap();
    GetMusicPosition();
    GetMusicTime();
    if (strnlen(GetMusicTitle(), 24) > 20) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t commands = data[0] & 31;
    size_t scriptBytes = 1 + 2 * commands;
    if (size < scriptBytes) return 0;
    // Every input starts from the engine's initial state, so a reproducer
    // replays alone as it ran in the campaign.
    ResetMusicPlayer();
    ClearOrderJump(musicPlayer.state);
    if (!LoadXm(data + scriptBytes, size - scriptBytes)) return 0;
    musicPlayer.state.masterVolume = 32768;
    musicPlayer.stopRequested = 0;
    blocksLeft = kMostBlocks;
    channelTicksLeft = kChannelTicks;
    const uint8_t* script = data + 1;
    for (size_t i = 0; i < commands && musicPlayer.state.heap; i++) {
        uint8_t argument = script[2 * i + 1];
        switch (script[2 * i] % OP_COUNT) {
        case OP_RENDER:
            for (int b = 0; b <= (argument & 7) && PlayBlock(); b++) {
            }
            break;
        case OP_ORDER: SetMusicOrder(argument); break;
        case OP_ORDER_HIGH: SetMusicOrder(int32_t(0xFFFF0000u | uint32_t(argument) * 257u)); break;
        case OP_PAUSE: PauseMusic(); break;
        case OP_RESUME: ResumeMusic(); break;
        case OP_VOLUME: SetMusicVolume(int8_t(argument)); break;
        case OP_NO_LOOP: musicPlayer.state.noLoop = argument & 1; break;
        case OP_READ: CheckGetters(); break;
        }
    }
    // The rest of the second, then the getters once more.
    while (PlayBlock()) {
    }
    CheckGetters();
    UnloadXm();
    ClearOrderJump(musicPlayer.state);
    return 0;
}
