// xmrender: renders an XM module through the music engine's public interface
// to a 48 kHz 16-bit stereo WAV file, measures the renderer, describes the
// module, or plays it on the output device.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#endif

#include <chrono>

#include "cli/output.h"
#include "resources/version.h"
#include "music/music.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

static const char USAGE[] =
    "usage: xmrender [MODULE] -o OUT.wav [--seconds N | --to-end | --loops N] [--order N] [--volume LEVEL]\n"
    "       xmrender [MODULE] --bench [--seconds N | --to-end | --loops N] [--order N]\n"
    "       xmrender [MODULE] --play [--seconds N | --to-end] [--order N] [--volume LEVEL]\n"
    "       xmrender [MODULE] --info\n"
    "       xmrender --help | --version\n"
    "\n"
    "Renders MODULE (an XM file, - for standard input; without one, the\n"
    "program's embedded module) through the music engine at 48000 Hz, 16-bit\n"
    "stereo.\n"
    "\n"
    "  -o OUT.wav      write the render to OUT.wav (- for standard output)\n"
    "  --seconds N     render N seconds (decimals allowed), looping as the song says\n"
    "  --to-end        render once through (the default): up to the song's end, or\n"
    "                  up to the row where it would play a row already played (its\n"
    "                  loop point), and say where it loops to\n"
    "  --loops N       go on from the loop point for N more passes\n"
    "  --order N       start at order index N\n"
    "  --volume LEVEL  master volume level 0..25 (25 = unity, 2 dB steps; default 25)\n"
    "  --bench         render without writing; print the realtime factor and the\n"
    "                  nanoseconds per voice-frame (one output frame of one audible voice)\n"
    "  --play          play on the output device in real time\n"
    "  --info          print the module's header values, the length of one pass\n"
    "                  and its loop point\n"
    "  --version       print the program's version\n"
    "  --help          show this text\n";

static const uint32_t RATE = 48000;
static const uint64_t END_LIMIT_FRAMES = 20ull * 60 * RATE;  // a guard against songs that never repeat
static const uint32_t CHUNK_FRAMES = 16384;                 // 64 KB of output per write

enum Mode { MODE_NONE, MODE_OUTPUT, MODE_BENCH, MODE_PLAY, MODE_INFO };
enum Length { LENGTH_DEFAULT, LENGTH_SECONDS, LENGTH_TO_END, LENGTH_LOOPS };

struct Options {
    const char* module;  // 0: the embedded module
    const char* output;
    Mode mode;
    Length length;
    uint64_t frames;     // LENGTH_SECONDS
    uint32_t loops;      // LENGTH_LOOPS
    int volume;          // < 0: not given
    int order;           // < 0: not given
};

// Where the engine loads the module from: the file by its name, or standard
// input read whole into memory (bytes). Neither for the embedded module.
struct Module {
    const char* file;
    uint8_t* bytes;
    size_t size;
};

enum { PARSED = 0, PARSE_ERROR = 2, PARSE_HELP = 3, PARSE_VERSION = 4 };

static int Fail(const char* message, const char* name) {
    if (name)
        fprintf(stderr, "xmrender: %s: %s\n", name, message);
    else
        fprintf(stderr, "xmrender: %s\n", message);
    return 1;
}

// A command line the usage does not allow: the reason, then the usage.
static int Misused(const char* message, const char* what) {
    fprintf(stderr, "xmrender: %s%s%s\n", what ? what : "", what ? ": " : "", message);
    fputs(USAGE, stderr);
    return PARSE_ERROR;
}

// Decimal digits only, the whole text, at most nine of them: no sign, no
// base prefix, no spaces.
static bool ParseWhole(const char* text, uint32_t high, uint32_t* value) {
    uint32_t v = 0;
    size_t n = strlen(text);
    if (n == 0 || n > 9) return false;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (uint32_t)(text[i] - '0');
    }
    if (v > high) return false;
    *value = v;
    return true;
}

// Digits, optionally a point and more digits; the frames of that many seconds.
static bool ParseSeconds(const char* text, uint64_t* frames) {
    size_t digits = strspn(text, "0123456789");
    if (digits == 0 || digits > 9) return false;
    const char* rest = text + digits;
    if (*rest == '.') {
        size_t fraction = strspn(rest + 1, "0123456789");
        if (fraction == 0) return false;
        rest += 1 + fraction;
    }
    if (*rest != 0) return false;
    *frames = (uint64_t)(strtod(text, 0) * RATE + 0.5);
    return true;
}

static int SetMode(Options* options, Mode mode, const char* option) {
    if (options->mode == mode) return Misused("given twice", option);
    if (options->mode != MODE_NONE) return Misused("only one of -o, --bench, --play and --info", option);
    options->mode = mode;
    return PARSED;
}

static int SetLength(Options* options, Length length, const char* option) {
    if (options->length == length) return Misused("given twice", option);
    if (options->length != LENGTH_DEFAULT) return Misused("only one of --seconds, --to-end and --loops", option);
    options->length = length;
    return PARSED;
}

// Checks what goes with what once every option has been read.
static int CheckCombination(const Options* options) {
    if (options->mode == MODE_NONE) return Misused("nothing to do: give -o, --bench, --play or --info", 0);
    if (options->mode == MODE_INFO &&
        (options->length != LENGTH_DEFAULT || options->volume >= 0 || options->order >= 0))
        return Misused("takes only the module", "--info");
    if (options->mode == MODE_PLAY && options->length == LENGTH_LOOPS)
        return Misused("plays once through or for --seconds", "--play");
    if (options->mode == MODE_BENCH && options->volume >= 0) return Misused("writes nothing to hear", "--bench");
    if (options->length == LENGTH_SECONDS && options->frames > WAV_MAX_FRAMES) {
        fprintf(stderr, "xmrender: --seconds: at most %.3f seconds fit a WAV file\n",
                (double)WAV_MAX_FRAMES / RATE);
        return PARSE_ERROR;
    }
    return PARSED;
}

static int ParseOptions(int argc, char** argv, Options* options) {
    memset(options, 0, sizeof *options);
    options->volume = -1;
    options->order = -1;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) return PARSE_HELP;
        if (!strcmp(a, "--version")) return PARSE_VERSION;
    }
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        bool takesValue = !strcmp(a, "-o") || !strcmp(a, "--seconds") || !strcmp(a, "--loops") ||
                          !strcmp(a, "--order") || !strcmp(a, "--volume");
        if (takesValue && i + 1 >= argc) return Misused("needs a value", a);
        const char* value = takesValue ? argv[++i] : 0;
        uint32_t v = 0;
        int r = PARSED;
        if (!strcmp(a, "-o")) {
            r = SetMode(options, MODE_OUTPUT, a);
            options->output = value;
        } else if (!strcmp(a, "--bench")) {
            r = SetMode(options, MODE_BENCH, a);
        } else if (!strcmp(a, "--play")) {
            r = SetMode(options, MODE_PLAY, a);
        } else if (!strcmp(a, "--info")) {
            r = SetMode(options, MODE_INFO, a);
        } else if (!strcmp(a, "--seconds")) {
            r = SetLength(options, LENGTH_SECONDS, a);
            if (r == PARSED && !ParseSeconds(value, &options->frames))
                return Misused("takes a number of seconds in decimal, such as 30 or 2.5", a);
        } else if (!strcmp(a, "--to-end")) {
            r = SetLength(options, LENGTH_TO_END, a);
        } else if (!strcmp(a, "--loops")) {
            r = SetLength(options, LENGTH_LOOPS, a);
            if (r == PARSED && !ParseWhole(value, 1000000, &v)) return Misused("takes a whole number of passes", a);
            options->loops = v;
        } else if (!strcmp(a, "--volume")) {
            if (options->volume >= 0) return Misused("given twice", a);
            if (!ParseWhole(value, 25, &v)) return Misused("takes a level 0..25", a);
            options->volume = (int)v;
        } else if (!strcmp(a, "--order")) {
            if (options->order >= 0) return Misused("given twice", a);
            if (!ParseWhole(value, 255, &v)) return Misused("takes an order index 0..255", a);
            options->order = (int)v;
        } else if (a[0] == '-' && a[1] != 0) {
            return Misused("unknown option", a);
        } else if (!options->module) {
            options->module = a;
        } else {
            return Misused("more than one module given", a);
        }
        if (r != PARSED) return r;
    }
    return CheckCombination(options);
}

static double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the engine would see of the first 17 bytes (bytes past the end read
// as zero): the XM identification, or all zero as some writers leave it.
static bool LooksLikeXm(const uint8_t* bytes, size_t size) {
    uint8_t head[17] = {0};
    memcpy(head, bytes, size < 17 ? size : 17);
    static const uint8_t zero[17] = {0};
    return !memcmp(head, "Extended Module: ", 17) || !memcmp(head, zero, 17);
}

// Standard input, read whole. Positions in a module are 32-bit; nothing near
// that size is an XM module.
static bool ReadStandardInput(Module* module) {
#ifdef _WIN32
    _setmode(0, _O_BINARY);
#endif
    const size_t limit = (size_t)1 << 30;
    size_t capacity = 0;
    for (;;) {
        if (module->size == capacity) {
            if (capacity == limit) return !Fail("too large for a module", "-");
            capacity = capacity ? capacity * 2 : 65536;
            uint8_t* grown = (uint8_t*)realloc(module->bytes, capacity);
            if (!grown) return !Fail("not enough memory to read it", "-");
            module->bytes = grown;
        }
        ssize_t n = read(0, module->bytes + module->size, capacity - module->size);
        if (n == 0) return true;
        if (n < 0) return !Fail("cannot read the file", "-");
        module->size += (size_t)n;
    }
}

// Checks the module before the engine opens it: a regular file (a FIFO or a
// device is refused without blocking on it) that starts as an XM module.
// False with the reason printed.
static bool CheckModule(const char* name, Module* module) {
    module->file = 0;
    module->bytes = 0;
    module->size = 0;
    if (!strcmp(name, "-")) {
        bool good = ReadStandardInput(module);
        if (good && !LooksLikeXm(module->bytes, module->size)) good = !Fail("not an XM module", name);
        if (!good) {
            free(module->bytes);
            module->bytes = 0;
        }
        return good;
    }
    int fd = open(name, O_RDONLY | O_BINARY | O_NONBLOCK);
    if (fd < 0) return !Fail("cannot open the file", name);
    struct stat info;
    bool good = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!good) Fail("not a regular file", name);
    uint8_t head[17];
    ssize_t n = good ? read(fd, head, sizeof head) : 0;
    if (good && n < 0) good = !Fail("cannot read the file", name);
    if (good && !LooksLikeXm(head, (size_t)n)) good = !Fail("not an XM module", name);
    close(fd);
    module->file = good ? name : 0;
    return good;
}

// The offline song from the options' module, started at --order when given.
// False with the reason printed (the engine then holds nothing).
static bool OpenSong(const Options& options, const Module& module, uint32_t flags) {
    const char* name = options.module;
    if (module.file) {
        if (!OpenMusic((uintptr_t)module.file, 0, flags | MUSIC_FROM_FILE))
            return !Fail("does not load as a module", name);
    } else if (name) {
        // A module of 0 bytes: any address will do, nothing is read there.
        static uint8_t nothing;
        uintptr_t at = (uintptr_t)(module.bytes ? module.bytes : &nothing);
        if (!OpenMusic(at, module.size, flags | MUSIC_FROM_MEMORY)) return !Fail("does not load as a module", name);
    } else if (!OpenMusic(1, 0, flags)) {
        return !Fail("the embedded module (resource 1) does not load", 0);
    }
    MusicInfo info;
    GetMusicInfo(&info);
    if (info.missingBytes)
        fprintf(stderr, "xmrender: %s: the module's data ends %u bytes before its headers say; that part plays as silence\n",
                name ? name : "embedded module", info.missingBytes);
    if (options.order >= 0) {
        uint32_t orders = info.orders ? info.orders : 1;
        if ((uint32_t)options.order >= orders) {
            fprintf(stderr, "xmrender: --order %d: the song has %u order%s\n", options.order, orders,
                    orders == 1 ? "" : "s");
            CloseMusic();
            return false;
        }
        SetMusicOrder(options.order);
    }
    return true;
}

struct Pass {
    uint64_t frames;
    uint32_t loopsSeen;
    uint32_t loopPosition;  // order << 16 | row of the last loop point
    bool ended;             // the song's own end (MUSIC_NO_LOOP)
};

// One chunk's bookkeeping: false once the render is to stop.
static bool TakeEnd(Pass* pass, uint32_t loopsWanted, uint32_t rendered, uint32_t asked) {
    uint32_t end = GetMusicEnd();
    if (end == MUSIC_END_SONG) {
        pass->ended = true;
        return false;
    }
    if (end == MUSIC_END_LOOP) {
        pass->loopPosition = GetMusicPosition();
        return ++pass->loopsSeen <= loopsWanted;
    }
    return rendered == asked;
}

static void SayWhereItStopped(const Options& options, const Pass& pass) {
    if (options.length == LENGTH_SECONDS || pass.ended) return;
    if (pass.loopsSeen > (options.length == LENGTH_LOOPS ? options.loops : 0)) {
        fprintf(stderr, "xmrender: the song loops to order %u, row %u; stopped there", pass.loopPosition >> 16,
                pass.loopPosition & 0xFFFF);
        if (options.length == LENGTH_LOOPS)
            fprintf(stderr, " after %u more pass%s", options.loops, options.loops == 1 ? "" : "es");
        fprintf(stderr, "\n");
    } else if (pass.loopsSeen) {
        fprintf(stderr, "xmrender: the song loops to order %u, row %u; stopped after 20 minutes of audio, %u more pass%s in\n",
                pass.loopPosition >> 16, pass.loopPosition & 0xFFFF, pass.loopsSeen - 1,
                pass.loopsSeen == 2 ? "" : "es");
    } else {
        fprintf(stderr, "xmrender: the song neither ends nor repeats a row; stopped after 20 minutes of audio\n");
    }
}

static int Render(const Options& options, const Module& module) {
    uint32_t flags = MUSIC_STOP_AT_LOOP;
    if (options.length == LENGTH_SECONDS) flags = 0;
    if (options.length == LENGTH_DEFAULT || options.length == LENGTH_TO_END) flags |= MUSIC_NO_LOOP;
    uint32_t loopsWanted = options.length == LENGTH_LOOPS ? options.loops : 0;
    uint64_t wanted = options.length == LENGTH_SECONDS ? options.frames : END_LIMIT_FRAMES;
    if (!OpenSong(options, module, flags)) return 1;

    Output out;
    bool writing = options.mode == MODE_OUTPUT;
    if (writing && !OpenOutput(options.output, options.length == LENGTH_SECONDS ? (int64_t)wanted : -1, &out)) {
        CloseMusic();
        return 1;
    }
    static int16_t chunk[2 * CHUNK_FRAMES];
    bool progress = writing && isatty(fileno(stderr));
    Pass pass = {0, 0, 0, false};
    double started = Seconds();
    bool more = true;
    while (more && pass.frames < wanted) {
        uint32_t asked = wanted - pass.frames < CHUNK_FRAMES ? (uint32_t)(wanted - pass.frames) : CHUNK_FRAMES;
        uint32_t n = RenderMusic(chunk, asked);
        if (writing && !WriteOutput(&out, chunk, 4 * (size_t)n)) {
            CloseMusic();
            return 1;
        }
        uint64_t before = pass.frames;
        pass.frames += n;
        if (progress && pass.frames / (10 * RATE) != before / (10 * RATE))
            fprintf(stderr, "\rxmrender: %u s rendered", (unsigned)(pass.frames / RATE));
        more = TakeEnd(&pass, loopsWanted, n, asked);
    }
    double elapsed = Seconds() - started;
    uint64_t voiceFrames = GetMusicVoiceFrames();
    CloseMusic();
    if (progress && pass.frames >= 10 * RATE) fprintf(stderr, "\n");
    if (writing && !FinishOutput(&out, pass.frames)) return 1;
    SayWhereItStopped(options, pass);
    if (options.mode == MODE_BENCH) {
        double audio = (double)pass.frames / RATE;
        printf("rendered %.1f s of audio in %.3f s: %.0f times real time\n", audio, elapsed,
               elapsed > 0 ? audio / elapsed : 0.0);
        printf("%.3f ns per voice-frame (%.0f voice-frames of audible voices)\n",
               voiceFrames ? elapsed * 1e9 / (double)voiceFrames : 0.0, (double)voiceFrames);
    }
    return 0;
}

static int Info(const Options& options, const Module& module) {
    if (!OpenSong(options, module, MUSIC_NO_LOOP | MUSIC_STOP_AT_LOOP)) return 1;
    MusicInfo info;
    GetMusicInfo(&info);
    printf("title        %s\n", GetMusicTitle());
    printf("channels     %u\n", info.channels);
    printf("orders       %u (restart position %u)\n", info.orders, info.restartPosition);
    printf("patterns     %u\n", info.patterns);
    printf("instruments  %u\n", info.instruments);
    printf("frequencies  %s\n", info.linearTable ? "linear" : "Amiga");
    printf("tempo        %u ticks per row, %u BPM\n", info.tempo, info.bpm);
    static int16_t chunk[2 * CHUNK_FRAMES];
    Pass pass = {0, 0, 0, false};
    bool more = true;
    while (more && pass.frames < END_LIMIT_FRAMES) {
        uint32_t n = RenderMusic(chunk, CHUNK_FRAMES);
        pass.frames += n;
        more = TakeEnd(&pass, 0, n, CHUNK_FRAMES);
    }
    CloseMusic();
    if (pass.ended || pass.loopsSeen) {
        printf("length       %.3f s for one pass\n", (double)pass.frames / RATE);
    } else {
        printf("length       more than 20 minutes\n");
    }
    if (pass.loopsSeen)
        printf("loop         order %u, row %u\n", pass.loopPosition >> 16, pass.loopPosition & 0xFFFF);
    else if (pass.ended)
        printf("loop         none: the song ends\n");
    else
        printf("loop         none found within 20 minutes\n");
    return 0;
}

static int Play(const Options& options, const Module& module) {
    bool toEnd = options.length != LENGTH_SECONDS;
    // Loaded offline first: a module that does not load is told as such.
    if (!OpenSong(options, module, 0)) return 1;
    CloseMusic();
    uint32_t flags = toEnd ? MUSIC_NO_LOOP : 0;
    uintptr_t source = 1;
    size_t size = 0;
    static uint8_t nothing;
    if (module.file) {
        source = (uintptr_t)module.file;
        flags |= MUSIC_FROM_FILE;
    } else if (options.module) {
        source = (uintptr_t)(module.bytes ? module.bytes : &nothing);
        size = module.size;
        flags |= MUSIC_FROM_MEMORY;
    }
    // Started paused so that an --order request is taken by the first row.
    if (options.order >= 0) flags |= MUSIC_START_PAUSED;
    if (!StartMusic(source, size, flags)) return Fail("no output device could be opened", 0);
    if (options.order >= 0) {
        SetMusicOrder(options.order);
        ResumeMusic();
    }
    double started = Seconds();
    double seconds = (double)options.frames / RATE;
    bool heard = false;
    for (;;) {
        double now = Seconds() - started;
        if (!toEnd && now >= seconds) break;
        // The play time reads 0 until the first block is heard and again once
        // an ended song has been released.
        uint32_t ms = GetMusicTime();
        if (ms) heard = true;
        if (!ms && (heard || now > 5)) break;
        if (isatty(fileno(stderr))) fprintf(stderr, "\rxmrender: playing, %u s", ms / 1000);
        usleep(100 * 1000);
    }
    StopMusic();
    if (isatty(fileno(stderr))) fprintf(stderr, "\n");
    return 0;
}

int main(int argc, char** argv) {
    Options options;
    int parsed = ParseOptions(argc, argv, &options);
    if (parsed == PARSE_HELP) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (parsed == PARSE_VERSION) {
        printf("xmrender %s\n", ORVALIS_VERSION);
        return 0;
    }
    if (parsed != PARSED) return parsed;
    Module module = {0, 0, 0};
    if (options.module && !CheckModule(options.module, &module)) return 1;
    if (options.volume >= 0) SetMusicVolume(options.volume);
    int result;
    if (options.mode == MODE_PLAY)
        result = Play(options, module);
    else if (options.mode == MODE_INFO)
        result = Info(options, module);
    else
        result = Render(options, module);
    free(module.bytes);
    return result;
}
