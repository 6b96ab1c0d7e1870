// Song handles on several threads at once: each renders the bytes it renders
// alone, also while the device player plays; run under the thread sanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "player_device.h"

namespace {

// The name is the path to open when image is empty; otherwise it only labels the job in failure
// messages.
struct Job {
    std::string name;
    std::vector<uint8_t> image;  // empty: the file `name`
    uint32_t rate;
    // Interleaved stereo, two values a frame, so frames are size() / 2.
    std::vector<int16_t> audio;
};

std::string Fixture(const char* name) {
    std::string path = __FILE__;
    // Cuts the file name, then its folder: tests/native/library_stress_test.cpp leads to
    // tests/fixtures/.
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/fixtures/" + name;
}

// Runs on worker threads too, so it touches nothing but its own job. A module that fails to open
// leaves audio empty, which CheckAtOnce asserts against.
void Render(Job* job, uint64_t frames) {
    OrvMusic* music = job->image.empty()
                          ? OrvMusicOpen((uintptr_t)job->name.c_str(), 0, MUSIC_FROM_FILE, job->rate, 0)
                          : OrvMusicOpen((uintptr_t)job->image.data(), job->image.size(), MUSIC_FROM_MEMORY, job->rate, 0);
    job->audio.clear();
    if (!music) return;
    OrvMusicSetVolume(music, 23);
    std::vector<int16_t> buffer(2 * 3000);
    // Whole pieces are kept, so audio can run past frames by up to 2999; both runs of a job
    // overshoot alike.
    while (job->audio.size() / 2 < frames) {
        uint32_t n = OrvMusicRender(music, buffer.data(), 3000, nullptr);
        if (n == 0) break;
        job->audio.insert(job->audio.end(), buffer.begin(), buffer.begin() + 2 * n);
    }
    OrvMusicClose(music);
}

// count jobs of different modules and rates.
std::vector<Job> Jobs(size_t count) {
    const char* files[] = {"fx_arpeggio_amiga.xm", "fx_flow.xm", "fx_notes.xm", "fx_panning.xm",
                           "fx_portamento.xm", "fx_sample_offset.xm", "fx_vibrato_tremolo.xm", "fx_volume.xm"};
    const uint32_t rates[] = {48000, 44100, 22050, 96000};
    std::vector<Job> jobs;
    for (size_t i = 0; i < count; i++) {
        Job job;
        // Every third job is built in memory: job 2 has 10 rows of 5 ticks at 104 BPM and renders
        // at 22050 Hz. With 16 jobs, 1 and 9 both open fx_flow.xm at 44100 Hz, so two threads also
        // share a module file.
        if (i % 3 == 2) {
            job.name = "tone " + std::to_string(i);
            job.image = BuildXm(ToneModule(2, uint16_t(8 + i), uint16_t(3 + i % 5), uint16_t(90 + 7 * i), "tone"));
        } else {
            job.name = Fixture(files[i % 8]);
        }
        job.rate = rates[i % 4];
        jobs.push_back(job);
    }
    return jobs;
}

void CheckAtOnce(size_t count, uint64_t frames) {
    std::vector<Job> alone = Jobs(count), together = Jobs(count);
    for (Job& job : alone) Render(&job, frames);
    std::vector<std::thread> threads;
    // Each thread holds a pointer into together, so the vector must not change size before the
    // joins.
    for (Job& job : together) threads.emplace_back(Render, &job, frames);
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < count; i++) {
        ASSERT_FALSE(alone[i].audio.empty()) << alone[i].name;
        EXPECT_TRUE(together[i].audio == alone[i].audio) << together[i].name << " at " << together[i].rate;
    }
}

TEST(LibraryStress, TwoHandlesOnTwoThreadsRenderWhatEachRendersAlone) { CheckAtOnce(2, 48000 * 20); }

TEST(LibraryStress, SixteenHandlesOnSixteenThreads) { CheckAtOnce(16, 48000 * 8); }

TEST(LibraryStress, AHandlePlaysWhileTheDevicePlays) {
    ResetMusicPlayer();
    TestDevice device = {};
    device.pacedByClock = 1;
    UseTestDevice(&device);
    std::vector<uint8_t> tune = BuildXm(ToneModule(4, 16, 6, 125, "device"));
    ASSERT_NE(StartMusic((uintptr_t)tune.data(), tune.size(), MUSIC_FROM_MEMORY), 0u);
    std::vector<Job> alone = Jobs(3), beside = Jobs(3);
    // The device is already playing here: these renders are alone only among the handles.
    for (Job& job : alone) Render(&job, 48000 * 4);
    std::vector<std::thread> threads;
    for (Job& job : beside) threads.emplace_back(Render, &job, 48000 * 4);
    // Meanwhile the caller's thread drives the default engine.
    for (int i = 0; i < 50; i++) {
        SetMusicVolume(i % 26);
        SetMusicOrder(i % 4);
        // Refused while the device plays; the reason is read at once, before another call on the
        // default engine can replace it.
        EXPECT_EQ(OpenMusic((uintptr_t)tune.data(), tune.size(), MUSIC_FROM_MEMORY), 0u);
        EXPECT_EQ(OrvMusicError(nullptr), uint32_t(ORVMUSIC_ERROR_DEVICE_PLAYING));
        (void)GetMusicPosition();
        usleep(2000);
    }
    for (std::thread& t : threads) t.join();
    // Playback runs by the clock, so its time may still be 0 here; wait for it to move.
    EXPECT_TRUE(WaitFor([&] { return GetMusicTime() > 0; }));
    StopMusic();
    // The device is a local, so it is detached before the test returns.
    UseTestDevice(nullptr);
    ResetMusicPlayer();
    // The volume and order changes above must not have reached the handles.
    for (size_t i = 0; i < alone.size(); i++) EXPECT_TRUE(beside[i].audio == alone[i].audio) << alone[i].name;
}

}  // namespace
