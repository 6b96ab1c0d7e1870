// Test-side voices and samples for the mixer, the voice update and the
// renderer, set up directly in musicPlayer without a module.
#ifndef ORVALIS_TESTS_VOICE_FIXTURE_H
#define ORVALIS_TESTS_VOICE_FIXTURE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "engine.h"
#include "xm_format.h"

// A sample laid out as the loader lays it out: length + SAMPLE_GUARD_FRAMES
// frames of data, zero but for the guard frame at loopStart + loopLength
// (first loop frame for forward loops, last loop frame for ping-pong, 0
// without loop). loopType 0 gives the
// no-loop form (loopStart 0, loopLength = length).
inline Sample* MakeSample(const std::vector<int16_t>& frames, uint32_t loopStart = 0,
                          uint32_t loopLength = 0, uint8_t loopType = 0) {
    uint32_t length = uint32_t(frames.size());
    size_t bytes = offsetof(Sample, data) + sizeof(int16_t) * (length + SAMPLE_GUARD_FRAMES);
    Sample* s = static_cast<Sample*>(calloc(1, bytes));
    s->length = length;
    if (loopType == 0) {
        loopStart = 0;
        loopLength = length;
    }
    s->loopStart = loopStart;
    s->loopLength = loopLength;
    s->loopType = loopType;
    for (uint32_t i = 0; i < length; ++i) s->data[i] = frames[i];
    uint32_t end = loopStart + loopLength;
    if (loopType == 1) s->data[end] = frames[loopStart];
    else if (loopType == 2) s->data[end] = frames[end - 1];
    else s->data[end] = 0;
    return s;
}

// Points musicPlayer.state.song at `channels` channels and their 2 x channels
// voices, all zeroed, each channel on its first voice, with the mixer's loop
// copies as a load gives them; clears the mix.
struct VoiceBank {
    std::vector<Voice> voices;
    std::vector<Channel> channels;
    std::vector<LoopCopy> copies;
    void Reset(uint32_t channelCount) {
        voices.assign(2 * channelCount, Voice{});
        channels.assign(channelCount, Channel{});
        copies.assign(2 * channelCount < COPY_SLOTS ? 2 * channelCount : uint32_t(COPY_SLOTS), LoopCopy{});
        for (uint32_t i = 0; i < channelCount; ++i) channels[i].voice = &voices[2 * i];
        Song& song = musicPlayer.state.song;
        song.voices = voices.data();
        song.channels = channels.data();
        song.loopCopies = copies.data();
        song.copySlots = uint32_t(copies.size());
        song.channelCount = channelCount;
        memset(song.soundingVoices, 0, sizeof song.soundingVoices);
        memset(musicPlayer.state.mixBuffer, 0, sizeof(musicPlayer.state.mixBuffer));
    }
    ~VoiceBank() {
        if (musicPlayer.state.song.voices == voices.data()) {
            musicPlayer.state.song.voices = nullptr;
            musicPlayer.state.song.channels = nullptr;
            musicPlayer.state.song.loopCopies = nullptr;
            musicPlayer.state.song.copySlots = 0;
            musicPlayer.state.song.channelCount = 0;
        }
    }
};

// Marks a voice of the bank as the voice switch does when it gives it a sample.
inline void MarkBankVoice(const Voice* v) {
    Song& song = musicPlayer.state.song;
    if (v >= song.voices && v < song.voices + 2 * song.channelCount) MarkSounding(song, v);
}

// A voice playing s from frame `pos` with step stepInt.stepFrac, settled at
// the given targets (no ramp pending).
inline void PlayVoice(Voice* v, const Sample* s, uint32_t pos, uint32_t stepInt, uint32_t stepFrac,
                      int32_t left, int32_t right) {
    v->sample = s;
    v->samplePos = pos;
    v->samplePosFrac = 0;
    v->stepInt = stepInt;
    v->stepFrac = stepFrac;
    v->targetLeft = left;
    v->targetRight = right;
    v->currentLeft = 128 * left;
    v->currentRight = 128 * right;
    v->rampKey = uint32_t(left) * 65536 + uint32_t(right);
    v->rampLeft = 0;
    v->rampIncLeft = 0;
    v->rampIncRight = 0;
    v->direction = 0;
    MarkBankVoice(v);
}

#endif
