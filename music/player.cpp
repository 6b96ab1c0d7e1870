// Player interface and lifecycle.
#include "engine.h"

MusicPlayer musicPlayer;

uint32_t StartMusic(uintptr_t, uintptr_t, uint32_t) { return 0; }
uint32_t StopMusic(void) { return 0; }
void PauseMusic(void) {}
void ResumeMusic(void) {}
void SetMusicVolume(int32_t) {}
void SetMusicOrder(int32_t) {}
uint32_t GetMusicLevels(void) { return 0; }
uint32_t GetMusicPosition(void) { return 0; }
uint32_t GetMusicTime(void) { return 0; }
const char* GetMusicTitle(void) { return musicPlayer.title; }
