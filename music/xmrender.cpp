// xmrender: renders an XM module through the engine to a 48 kHz 16-bit stereo
// WAV file, measures the renderer, or plays the module on the output device.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
// The Windows runtime has these two POSIX calls under underscore names; mapping them keeps the
// terminal checks below free of platform cases.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <chrono>

#include "engine.h"

static const char USAGE[] =
    "usage: xmrender [MODULE] -o OUT.wav [--seconds N | --to-end] [--volume LEVEL]\n"
    "       xmrender [MODULE] --bench [--seconds N | --to-end]\n"
    "       xmrender [MODULE] --play [--seconds N | --to-end] [--volume LEVEL]\n"
    "\n"
    "Renders MODULE (an XM file; without one, the program's embedded module)\n"
    "through the music engine at 48000 Hz, 16-bit stereo.\n"
    "\n"
    "  -o OUT.wav      write the render to OUT.wav\n"
    "  --seconds N     render N seconds (decimals allowed), looping as the song says\n"
    "  --to-end        render once through the song and stop at its end (the\n"
    "                  default); a song that loops by a jump never ends, so the\n"
    "                  render stops after 20 minutes of audio and says so\n"
    "  --volume LEVEL  master volume level 0..25 (25 = unity, 2 dB steps; default 25)\n"
    "  --bench         render without writing; print the realtime factor and the\n"
    "                  nanoseconds per voice-frame (one output frame of one voice)\n"
    "  --play          play on the output device in real time instead of writing\n"
    "  --help          show this text\n";

static const uint32_t RATE = 48000;
// 57,600,000 frames, or 230,400,000 bytes at 4 bytes a frame, which fits the 32-bit sizes of a WAV
// header.
static const uint64_t END_LIMIT_FRAMES = 20ull * 60 * RATE;

// Filled by ParseOptions. The strings point into argv and are not owned, so nothing here is freed.
struct Options {
    const char* module;  // 0: the embedded module
    const char* output;
    double seconds;      // < 0: to the end
    int volume;          // < 0: not given
    bool bench, play;
};

// Returns 1 so that a caller can hand the result straight back as the exit status; functions
// returning bool write !Fail(...) to get false.
static int Fail(const char* message, const char* name) {
    if (name)
        fprintf(stderr, "xmrender: %s: %s\n", name, message);
    else
        fprintf(stderr, "xmrender: %s\n", message);
    return 1;
}

// Accepts the text only if strtod consumes all of it, so "5x" and "" fail. The range test is
// written as a negated "inside", which also turns away NaN, as every comparison with it is false.
// *value is left untouched on failure.
static bool ParseNumber(const char* text, double low, double high, double* value) {
    char* end = 0;
    double v = strtod(text, &end);
    if (end == text || *end != 0 || !(v >= low && v <= high)) return false;
    *value = v;
    return true;
}

// 0 on success; 3 asks for the help text, 2 for the usage text after a wrong
// command line, 1 for an error already printed.
static int ParseOptions(int argc, char** argv, Options* options) {
    options->module = 0;
    options->output = 0;
    options->seconds = -1;
    options->volume = -1;
    options->bench = options->play = false;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool hasValue = i + 1 < argc;
        double v;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) return 3;
        if (!strcmp(a, "-o") && hasValue) {
            options->output = argv[++i];
        } else if (!strcmp(a, "--seconds") && hasValue) {
            // The upper bound keeps the later conversion to frames well inside 64 bits: 1e7 s is
            // 4.8e11 frames.
            if (!ParseNumber(argv[++i], 0, 1e7, &v)) return Fail("--seconds takes a number of seconds", 0);
            options->seconds = v;
        } else if (!strcmp(a, "--to-end")) {
            // Shares its field with --seconds, so the later of the two on the command line wins.
            options->seconds = -1;
        } else if (!strcmp(a, "--volume") && hasValue) {
            // The range is tested before the cast, so (int)v always fits; the comparison then
            // refuses fractions such as 2.5.
            if (!ParseNumber(argv[++i], 0, 25, &v) || v != (int)v) return Fail("--volume takes a level 0..25", 0);
            options->volume = (int)v;
        } else if (!strcmp(a, "--bench")) {
            options->bench = true;
        } else if (!strcmp(a, "--play")) {
            options->play = true;
        } else if (a[0] == '-' && a[1] != 0) {
            // Also reached by -o, --seconds or --volume as the last argument, since hasValue is
            // false there. A lone "-" is not an option and falls through to be taken as the module
            // name.
            fprintf(stderr, "xmrender: unknown or incomplete option %s\n", a);
            return 1;
        } else if (!options->module) {
            options->module = a;
        } else {
            return Fail("more than one module given", 0);
        }
    }
    if (!options->output && !options->bench && !options->play) return 2;
    return 0;
}

static double Seconds() {
    // The steady clock has an arbitrary origin but does not jump when the system time is set, so
    // only differences between two calls mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Stores byte by byte, so the result is little-endian on any host; bits above the low 16 are
// dropped.
static void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

// The 44-byte header of a PCM WAV file holding `frames` 16-bit stereo frames.
static void WavHeader(uint8_t header[44], uint64_t frames) {
    uint32_t dataBytes = (uint32_t)(frames * 4);
    memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte tag and size: 44 - 8 = 36 header bytes, plus the
    // data.
    PutLe32(header + 4, 36 + dataBytes);
    memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);  // PCM
    PutLe16(header + 22, 2);
    PutLe32(header + 24, RATE);
    // Bytes per second: 48000 frames of 4 bytes, 192000.
    PutLe32(header + 28, RATE * 4);
    PutLe16(header + 32, 4);
    PutLe16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataBytes);
}

// Loads the module named by the options without a device. False on failure,
// the reason printed.
static bool Load(const Options& options, uint32_t flags) {
    if (options.module) {
        // Opened only to tell a missing or unreadable file from one that is no module, as
        // LoadMusic's result alone does not separate them.
        FILE* probe = fopen(options.module, "rb");
        if (!probe) return !Fail("cannot open the file", options.module);
        fclose(probe);
        if (!LoadMusic((uintptr_t)options.module, 0, flags | MUSIC_FROM_FILE))
            return !Fail("does not load as a module", options.module);
    } else if (!LoadMusic(1, 0, flags)) {
        return !Fail("the embedded module (resource 1) does not load", 0);
    }
    return true;
}

static uint32_t PlayingVoices() {
    uint32_t count = 0;
    // Two voices per channel are looked at, and one counts while it has a sample. The null test on
    // the array makes the count 0 when no voices exist.
    for (uint32_t i = 0; i < 2 * musicPlayer.song.channelCount; i++)
        if (musicPlayer.song.voices && musicPlayer.song.voices[i].sample) count++;
    return count;
}

static int Render(const Options& options) {
    bool toEnd = options.seconds < 0;
    // Rounds to the nearest frame: 0.5 s gives 24000.
    uint64_t wanted = toEnd ? END_LIMIT_FRAMES : (uint64_t)(options.seconds * RATE + 0.5);
    // MUSIC_NO_LOOP is what lets the song reach an end and set stopRequested; a render of fixed
    // length loops instead and stops by its frame count.
    if (!Load(options, toEnd ? MUSIC_NO_LOOP : 0)) return 1;

    FILE* out = 0;
    uint8_t header[44];
    if (options.output) {
        out = fopen(options.output, "wb");
        if (!out) {
            StopMusic();
            return Fail("cannot create the file", options.output);
        }
        // A placeholder that reserves the 44 bytes; the frame count is known only after the loop,
        // when the header is written again.
        WavHeader(header, 0);
        fwrite(header, 1, sizeof header, out);
    }

    bool progress = !options.bench && isatty(fileno(stderr));
    uint64_t frames = 0, voiceFrames = 0;
    bool ended = false;
    double started = Seconds();
    while (frames < wanted) {
        // Taken before RenderBlock, because the samples are fetched below from the block that was
        // current when the call began.
        uint32_t block = musicPlayer.writeBlock;
        // Uses the voices as they stand before the block and counts whole blocks, even if only
        // part of the last one is kept.
        voiceFrames += (uint64_t)PlayingVoices() * MIX_FRAMES;
        RenderBlock();
        if (musicPlayer.stopRequested) {  // the song's end abandoned this block
            ended = true;
            break;
        }
        // Trims the last block so that exactly the wanted number of frames is written.
        uint64_t n = wanted - frames < (uint64_t)MIX_FRAMES ? wanted - frames : (uint64_t)MIX_FRAMES;
        // With items of 4 bytes, fwrite counts stereo frames and its result compares directly with
        // n. On a short write the partial file is removed.
        if (out && fwrite(musicPlayer.outputBuffer + block * OUTPUT_BLOCK_BYTES, 4, n, out) != n) {
            fclose(out);
            remove(options.output);
            StopMusic();
            return Fail("cannot write the file", options.output);
        }
        frames += n;
        // True for the first full block that ends at or past each multiple of 480000 frames, so
        // the line is redrawn about once per 10 s of audio.
        if (progress && frames % (10 * RATE) < MIX_FRAMES)
            fprintf(stderr, "\rxmrender: %u s rendered", (unsigned)(frames / RATE));
    }
    // Read before StopMusic, so the teardown is not part of the measured time; file writes are, if
    // -o was given with --bench.
    double elapsed = Seconds() - started;
    StopMusic();
    if (progress && frames >= 10 * RATE) fprintf(stderr, "\n");

    if (out) {
        WavHeader(header, frames);
        bool good = fseek(out, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, out) == sizeof header;
        // fclose stands first so that the file is closed even after a failed header write, and so
        // that an error in flushing buffered data counts as well.
        good = fclose(out) == 0 && good;
        if (!good) {
            remove(options.output);
            return Fail("cannot write the file", options.output);
        }
    }
    // Without a stop request the loop can only have finished by reaching END_LIMIT_FRAMES.
    if (toEnd && !ended)
        fprintf(stderr, "xmrender: the song loops and never ends; stopped after 20 minutes of audio\n");
    if (options.bench) {
        double audio = (double)frames / RATE;
        printf("rendered %.1f s of audio in %.3f s: %.0f times real time\n", audio, elapsed,
               elapsed > 0 ? audio / elapsed : 0.0);
        printf("%.3f ns per voice-frame (%.0f voice-frames)\n",
               voiceFrames ? elapsed * 1e9 / (double)voiceFrames : 0.0, (double)voiceFrames);
    }
    return 0;
}

static int Play(const Options& options) {
    bool toEnd = options.seconds < 0;
    uint32_t flags = toEnd ? MUSIC_NO_LOOP : 0;
    uintptr_t module = 1;
    if (options.module) {
        FILE* probe = fopen(options.module, "rb");
        if (!probe) return Fail("cannot open the file", options.module);
        fclose(probe);
        module = (uintptr_t)options.module;
        flags |= MUSIC_FROM_FILE;
    }
    if (!StartMusic(module, 0, flags)) {
        // StartMusic's failure does not say whether the module or the device was at fault, so the
        // module is loaded again without a device: if that works, the device is to blame.
        // MUSIC_FROM_FILE is taken out because Load adds it itself.
        if (!Load(options, flags & ~MUSIC_FROM_FILE)) return 1;  // says why when it is the module
        StopMusic();
        return Fail("no output device could be opened", 0);
    }
    double started = Seconds();
    // An ended song has released its statistics: the play time reads 0 again.
    while (GetMusicTime() != 0 && (toEnd || Seconds() - started < options.seconds)) {
        if (isatty(fileno(stderr))) fprintf(stderr, "\rxmrender: playing, %u s", GetMusicTime() / 1000);
        // The loop only polls, so a --seconds limit may be passed by about this interval.
        SleepMilliseconds(100);
    }
    StopMusic();
    if (isatty(fileno(stderr))) fprintf(stderr, "\n");
    return 0;
}

int main(int argc, char** argv) {
    Options options;
    int parsed = ParseOptions(argc, argv, &options);
    if (parsed == 3) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (parsed == 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    if (parsed) return parsed;
    // Applies to both paths and comes before either loads the module; without --volume the
    // engine's level is left alone.
    if (options.volume >= 0) SetMusicVolume(options.volume);
    // --play takes precedence: -o and --bench have no effect beside it.
    return options.play ? Play(options) : Render(options);
}
