// xmrender: renders XM modules through the music engine's public interface
// to 48 kHz 16-bit stereo WAV or raw files, measures the renderer, describes
// the modules, plays them on the output device, or writes one in the
// standard XM layout.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <chrono>

#include "cli/output.h"
#include "cli/terminal.h"
#include "resources/version.h"
#include "music/music.h"

#ifndef O_BINARY
// Where the platform has no such flag, 0 leaves the open() flags in CheckModule unchanged.
#define O_BINARY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

// Misused prints this on standard error after the reason, main on standard output for --help. It
// is kept by hand, apart from the OPTIONS table, so an option added there has to be added here and
// in HELP too.
static const char USAGE[] =
    "usage: xmrender [MODULE...] -o OUT [--format wav|raw] [--seconds N | --to-end | --loops N]\n"
    "                [--order N] [--volume LEVEL] [--ft2[=auto]] [--rate N] [--mute|--solo LIST] [--force]\n"
    "       xmrender [MODULE...] --play [--seconds N | --to-end] [--order N] [--volume LEVEL] [--ft2[=auto]]\n"
    "       xmrender [MODULE...] --bench [--seconds N | --to-end | --loops N] [--order N] [--ft2[=auto]] [--rate N]\n"
    "       xmrender [MODULE...] --info [--json] [--ft2[=auto]]\n"
    "       xmrender [MODULE] --export-xm OUT.xm [--force]\n"
    "       xmrender --help | --version\n";

// Begins with an empty line because main prints it straight after USAGE.
static const char HELP[] =
    "\n"
    "Renders each MODULE (an XM file, - for standard input; without one, the\n"
    "program's embedded module) through the music engine at 48000 Hz, 16-bit\n"
    "stereo. Options take their value as --seconds 2, --seconds=2 or -oFILE;\n"
    "after --, every argument is a module.\n"
    "\n"
    "  -o OUT          write the render to OUT: .wav a WAV file, .raw or .pcm raw\n"
    "                  16-bit little-endian samples, - standard output (WAV); with\n"
    "                  several modules OUT is a folder, getting NAME.wav for each\n"
    "  --format F      wav or raw, whatever OUT's extension\n"
    "  --force         replace OUT even if it is read-only\n"
    "  --seconds N     render N seconds (decimals allowed), looping as the song says\n"
    "  --to-end        render once through (the default): up to the song's end, or\n"
    "                  up to the row where it would play a row already played (its\n"
    "                  loop point), and say where it loops to\n"
    "  --loops N       go on from the loop point for N more passes\n"
    "  --order N       start at order index N\n"
    "  --volume LEVEL  master volume level 0..25 (25 = unity, 2 dB steps; default 25)\n"
    "  --ft2           play as FastTracker 2 does, not in the engine's own dialect;\n"
    "  --ft2=auto      so only where the module's tracker field names FastTracker 2\n"
    "  --rate N        render N frames per second, 8000..192000 (default 48000);\n"
    "                  the tempo and the pitch stay as they are\n"
    "  --mute LIST     silence the channels listed, 1-based: 1,3,5-8\n"
    "  --solo LIST     silence every channel but those listed\n"
    "  --bench         render without writing; print the realtime factor and the\n"
    "                  nanoseconds per voice-frame (one output frame of one audible voice)\n"
    "  --play          play on the output device in real time, the modules in turn;\n"
    "                  keys: space pause, q quit, left/right previous/next order,\n"
    "                  + and - volume, n next module\n"
    "  --info          describe the module: header values, tracker, the length of one\n"
    "                  pass and where the song goes after it, instrument and sample names\n"
    "  --json          with --info: the same as one JSON object (an array for several)\n"
    "  --export-xm OUT write the module as a standard XM file that plays identically\n"
    "  -q              print nothing on standard error but errors\n"
    "  -v              also say what was written and played\n"
    "  --version       print the program's version\n"
    "  --help          show this text\n";

// The rate at which ParseSeconds turns seconds into frames. Info and PlayModule also divide by it:
// --rate is refused for them, so their songs run at MUSIC_SAMPLE_RATE, and the two constants have
// to stay equal for the printed lengths to be right.
static const uint32_t RATE = 48000;
// The messages in SayWhereItStopped and Info spell out "20 minutes" as text, so they change along
// with this number.
static const uint64_t END_LIMIT_MINUTES = 20;  // of audio: a guard against songs that never repeat
// 20 * 60 * 48000 = 57,600,000 frames. FollowSong stops there; Render works out its own limit from
// the rate of the render.
static const uint64_t END_LIMIT_FRAMES = END_LIMIT_MINUTES * 60 * RATE;
static const uint32_t CHUNK_FRAMES = 16384;                 // 64 KB of output per write

// MODE_NONE has to stay 0: ParseOptions clears Options with memset, and SetMode takes that value
// to mean that no mode was given yet.
enum Mode { MODE_NONE, MODE_OUTPUT, MODE_BENCH, MODE_PLAY, MODE_INFO, MODE_EXPORT };
// LENGTH_DEFAULT renders just as LENGTH_TO_END does, but stays a value of its own so that
// SetLength and CheckCombination can tell whether a length was given. It has to stay 0 for the
// memset in ParseOptions.
enum Length { LENGTH_DEFAULT, LENGTH_SECONDS, LENGTH_TO_END, LENGTH_LOOPS };

// Filled in two steps: the Take functions store what was given and use the "not given" values to
// refuse a repeated option, then CheckCombination puts in the defaults. Run and what it calls rely
// on both steps having succeeded.
struct Options {
    // The array is allocated by ParseOptions and freed by main; the names themselves point into
    // argv.
    const char** modules;  // moduleCount names; none: the embedded module
    int moduleCount;
    const char* output;    // -o or --export-xm
    Mode mode;
    Length length;
    // Counted at 48000 frames a second by ParseSeconds, then converted to the render's own rate in
    // CheckCombination.
    uint64_t frames;       // LENGTH_SECONDS
    uint32_t loops;        // LENGTH_LOOPS
    int volume;            // < 0: not given
    int order;             // < 0: not given
    int format;            // < 0: not given (the extension says)
    // Joined into the flags that open the song, so 0 asks for nothing special.
    uint32_t dialect;      // 0, MUSIC_FT2 or MUSIC_FT2_AUTO
    // 0 while the options are read, meaning not given; CheckCombination fills in the default after
    // its last test for a given --rate.
    uint32_t rate;         // frames per second of the render
    // Channels count from 0 here and from 1 on the command line: --mute 33 is c = 32, which is bit
    // 0 of muted[1].
    uint32_t muted[ORVMUSIC_MUTE_WORDS];  // channel c silenced: bit c & 31 of muted[c >> 5]
    bool muteGiven, soloGiven;
    bool force;
    bool json;
    // Worked out by CheckCombination from the two flags below, then copied by Run into the static
    // of the same name.
    int verbosity;         // -1 quiet, 0, 1 verbose
    bool quietGiven, verboseGiven;
};

// Where the engine loads a module from: the file by its name, or standard
// input read whole into memory (bytes). Neither for the embedded module.
struct Module {
    // As given on the command line, "-" included; used in messages and to name the file in folder
    // mode.
    const char* name;  // 0: the embedded module
    // Set by CheckModule once the file has passed its checks, and 0 for standard input, so
    // SourceOf can choose by it.
    const char* file;
    // Owned by the module: CheckModule frees it when it refuses the input, Run or Play once the
    // module is done with.
    uint8_t* bytes;
    // The bytes really read; the allocation behind them is usually larger.
    size_t size;
};

// main returns PARSE_ERROR as the exit status, 2, which sets a wrong command line apart from a
// failed module, 1. PARSE_HELP and PARSE_VERSION are turned into 0 there.
enum { PARSED = 0, PARSE_ERROR = 2, PARSE_HELP = 3, PARSE_VERSION = 4 };

// Set at the start of Run, so the functions that print need not be handed the options for it.
static int verbosity;  // Options::verbosity, for the messages

// Returns 1 so that a caller can pass it on as its exit status, while functions returning bool
// write !Fail(...) to print the reason and give false in one expression.
static int Fail(const char* message, const char* name) {
    if (name)
        fprintf(stderr, "xmrender: %s: %s\n", name, message);
    else
        fprintf(stderr, "xmrender: %s\n", message);
    return 1;
}

// A command line the usage does not allow: the reason, the usage lines and
// where the rest is.
static int Misused(const char* message, const char* what) {
    // With no option or name to blame, what is 0 and the message stands alone after the program's
    // name.
    fprintf(stderr, "xmrender: %s%s%s\n", what ? what : "", what ? ": " : "", message);
    fputs(USAGE, stderr);
    fputs("try xmrender --help\n", stderr);
    // Lets the Take functions and CheckCombination report and leave in one statement.
    return PARSE_ERROR;
}

// Decimal digits only, the whole text, at most nine of them: no sign, no
// base prefix, no spaces.
static bool ParseWhole(const char* text, uint32_t high, uint32_t* value) {
    // Nine digits reach 999,999,999 at most, which fits 32 bits, so the sum below cannot overflow
    // and needs no check of its own. Leading zeros are accepted: "007" is 7.
    uint32_t v = 0;
    size_t n = strlen(text);
    if (n == 0 || n > 9) return false;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (uint32_t)(text[i] - '0');
    }
    // On failure *value is left as it was, so callers test the result before they read it.
    if (v > high) return false;
    *value = v;
    return true;
}

// Digits, optionally a point and more digits; the frames of that many seconds.
static bool ParseSeconds(const char* text, uint64_t* frames) {
    // The text is checked here by hand because strtod alone would also take signs, exponents and
    // "inf". The frames are rounded to the nearest: "2.5" gives 2.5 * 48000 + 0.5 = 120000.5, cut
    // to 120000.
    size_t digits = strspn(text, "0123456789");
    // ".5" is refused for lack of a leading digit. The limit of nine digits also keeps the later
    // conversion to another rate within 64 bits.
    if (digits == 0 || digits > 9) return false;
    const char* rest = text + digits;
    if (*rest == '.') {
        size_t fraction = strspn(rest + 1, "0123456789");
        // A point has to be followed by a digit: "2." is refused.
        if (fraction == 0) return false;
        rest += 1 + fraction;
    }
    // Anything left over, such as the s of "2.5s", refuses the whole text.
    if (*rest != 0) return false;
    *frames = (uint64_t)(strtod(text, 0) * RATE + 0.5);
    return true;
}

// ---- The options ----------------------------------------------------------

static int SetMode(Options* options, Mode mode, const char* option) {
    // Tested before the general case so that a repeated -o is told as given twice rather than as a
    // clash between two modes.
    if (options->mode == mode) return Misused("given twice", option);
    if (options->mode != MODE_NONE)
        return Misused("only one of -o, --bench, --play, --info and --export-xm", option);
    options->mode = mode;
    return PARSED;
}

// The same rule as SetMode for the three lengths: one of them, once. TakeSeconds and TakeLoops
// parse their value after this has agreed.
static int SetLength(Options* options, Length length, const char* option) {
    if (options->length == length) return Misused("given twice", option);
    if (options->length != LENGTH_DEFAULT) return Misused("only one of --seconds, --to-end and --loops", option);
    options->length = length;
    return PARSED;
}

// The value is stored even when SetMode refuses, but ParseOptions stops at that result and main
// then does not call Run, so it is not used.
static int TakeOutput(Options* o, const char* option, const char* value) {
    int r = SetMode(o, MODE_OUTPUT, option);
    o->output = value;
    return r;
}
// Shares the output field with -o, which works because SetMode lets just one of the two modes
// through.
static int TakeExport(Options* o, const char* option, const char* value) {
    int r = SetMode(o, MODE_EXPORT, option);
    o->output = value;
    return r;
}
// The unnamed parameter is there to fit the Take pointer of OptionEntry; this option has no value.
static int TakeBench(Options* o, const char* option, const char*) { return SetMode(o, MODE_BENCH, option); }
static int TakePlay(Options* o, const char* option, const char*) { return SetMode(o, MODE_PLAY, option); }
static int TakeInfo(Options* o, const char* option, const char*) { return SetMode(o, MODE_INFO, option); }
static int TakeToEnd(Options* o, const char* option, const char*) { return SetLength(o, LENGTH_TO_END, option); }

static int TakeSeconds(Options* o, const char* option, const char* value) {
    int r = SetLength(o, LENGTH_SECONDS, option);
    if (r == PARSED && !ParseSeconds(value, &o->frames))
        return Misused("takes a number of seconds in decimal, such as 30 or 2.5", option);
    return r;
}

// 0 is accepted: the render then stops at the first loop point, but without the MUSIC_NO_LOOP flag
// that --to-end adds in Render.
static int TakeLoops(Options* o, const char* option, const char* value) {
    int r = SetLength(o, LENGTH_LOOPS, option);
    if (r == PARSED && !ParseWhole(value, 1000000, &o->loops)) return Misused("takes a whole number of passes", option);
    return r;
}

// 0 is a real level, so "not given" is a negative number here rather than 0.
static int TakeVolume(Options* o, const char* option, const char* value) {
    uint32_t v;
    if (o->volume >= 0) return Misused("given twice", option);
    if (!ParseWhole(value, 25, &v)) return Misused("takes a level 0..25", option);
    o->volume = (int)v;
    return PARSED;
}

// A rate of 0 is below the minimum and cannot be stored, which leaves 0 free to mean not given. v
// is compared with the minimum only after ParseWhole has set it.
static int TakeRate(Options* o, const char* option, const char* value) {
    uint32_t v;
    if (o->rate) return Misused("given twice", option);
    if (!ParseWhole(value, ORVMUSIC_RATE_MAX, &v) || v < ORVMUSIC_RATE_MIN)
        return Misused("takes a rate of 8000 to 192000 frames per second", option);
    o->rate = v;
    return PARSED;
}

// Channels as 1-based numbers and ranges: 1,3,5-8.
static bool ParseChannels(const char* text, uint32_t mask[ORVMUSIC_MUTE_WORDS]) {
    // Cleared first, since the loop below only adds bits.
    memset(mask, 0, ORVMUSIC_MUTE_WORDS * sizeof mask[0]);
    const char* p = text;
    for (;;) {
        // Room for the longest item ParseWhole can accept on both sides: nine digits, a dash, nine
        // digits and the end, 20 bytes.
        char item[24];
        size_t n = strcspn(p, ",");
        // An item without text is refused, so "", "1,,2" and "1," all fail.
        if (n == 0 || n >= sizeof item) return false;
        memcpy(item, p, n);
        item[n] = 0;
        char* dash = strchr(item, '-');
        uint32_t first, last;
        // Cuts the item in two: "5-8" becomes "5" and, behind the dash, "8".
        if (dash) *dash = 0;
        // Channels count from 1, so 0 is refused; "-5" fails as well, its first half being empty.
        if (!ParseWhole(item, 255, &first) || first == 0) return false;
        last = first;
        // Refuses the open range "5-" and the backward one "8-5".
        if (dash && (!ParseWhole(dash + 1, 255, &last) || last < first)) return false;
        // For 5-8, c runs from 4 to 7 and sets bits 4 to 7 of mask[0], which is 0xF0. The highest
        // channel, 255, is c = 254 and lands in word 7. Listing a channel twice changes nothing.
        for (uint32_t c = first - 1; c < last; c++) mask[c >> 5] |= 1u << (c & 31);
        // p[n] is either the comma that ended the item or the end of the text.
        if (!p[n]) return true;
        p += n + 1;
    }
}

// muted holds one mask for both options, so the second of them is refused rather than merged. The
// message depends on whether the same option or the other came first.
static int TakeMute(Options* o, const char* option, const char* value) {
    if (o->muteGiven || o->soloGiven) return Misused(o->muteGiven ? "given twice" : "only one of --mute and --solo", option);
    if (!ParseChannels(value, o->muted)) return Misused("takes channels 1..255 such as 1,3,5-8", option);
    o->muteGiven = true;
    return PARSED;
}

// Every channel muted but those given.
static int TakeSolo(Options* o, const char* option, const char* value) {
    if (o->muteGiven || o->soloGiven) return Misused(o->soloGiven ? "given twice" : "only one of --mute and --solo", option);
    if (!ParseChannels(value, o->muted)) return Misused("takes channels 1..255 such as 1,3,5-8", option);
    // --solo 1 has set bit 0 of the first word, which becomes 0xFFFFFFFE; the other words become
    // 0xFFFFFFFF. Bits are therefore also set for channels the module does not have.
    for (uint32_t& word : o->muted) word = ~word;
    o->soloGiven = true;
    return PARSED;
}

// Checks the general range alone; how many orders the song has is known once OpenSong has loaded
// it, and the index is tested again there.
static int TakeOrder(Options* o, const char* option, const char* value) {
    uint32_t v;
    if (o->order >= 0) return Misused("given twice", option);
    if (!ParseWhole(value, 255, &v)) return Misused("takes an order index 0..255", option);
    o->order = (int)v;
    return PARSED;
}

// Stays negative when not given, and CheckCombination then derives the format from the output's
// name.
static int TakeFormat(Options* o, const char* option, const char* value) {
    if (o->format >= 0) return Misused("given twice", option);
    if (!strcmp(value, "wav"))
        o->format = OUTPUT_WAV;
    else if (!strcmp(value, "raw"))
        o->format = OUTPUT_RAW;
    else
        return Misused("takes wav or raw", option);
    return PARSED;
}

// For options that are either there or not; a repeat is refused here as it is for the options with
// values.
static int TakeFlag(bool* flag, const char* option) {
    if (*flag) return Misused("given twice", option);
    *flag = true;
    return PARSED;
}
// --ft2 plays in FT2 mode, --ft2=auto in FT2 mode only where the module's
// tracker field names FT2.
static int TakeFt2(Options* o, const char* option, const char* value) {
    // The test for a repeat relies on neither of the two dialect constants being 0.
    if (o->dialect) return Misused("given twice", option);
    // value is 0 for a bare --ft2, whereas "--ft2=" gives an empty text and ends in the refusal
    // below.
    if (!value)
        o->dialect = MUSIC_FT2;
    else if (!strcmp(value, "auto"))
        o->dialect = MUSIC_FT2_AUTO;
    else
        return Misused("takes no value or =auto", option);
    return PARSED;
}
static int TakeForce(Options* o, const char* option, const char*) { return TakeFlag(&o->force, option); }
static int TakeJson(Options* o, const char* option, const char*) { return TakeFlag(&o->json, option); }
// Quiet and verbose are noted separately, and CheckCombination reports it when both were given, in
// either order.
static int TakeQuiet(Options* o, const char* option, const char*) { return TakeFlag(&o->quietGiven, option); }
static int TakeVerbose(Options* o, const char* option, const char*) { return TakeFlag(&o->verboseGiven, option); }

// Every option: its long name, its letter (0: none), whether it takes a
// value, and what takes it. A new option is one row and one Take function.
enum OptionValue { VALUE_NONE, VALUE_REQUIRED, VALUE_OPTIONAL /* only as --name=value */ };

// One row of the table ParseOptions works from: it finds the row, settles the value by the rule in
// value, then calls Take.
struct OptionEntry {
    const char* name;
    char letter;
    OptionValue value;
    // option is the text for messages, dashes included, such as "-o" or "--output"; value is 0
    // when none was given. Anything but PARSED ends the parsing and is handed back to main.
    int (*Take)(Options* options, const char* option, const char* value);
};

// Names are matched whole, so an abbreviation is an unknown option. --help, -h and --version have
// no row because ParseOptions looks for them beforehand.
static const OptionEntry OPTIONS[] = {
    {"output", 'o', VALUE_REQUIRED, TakeOutput},
    {"format", 0, VALUE_REQUIRED, TakeFormat},
    {"force", 0, VALUE_NONE, TakeForce},
    {"seconds", 0, VALUE_REQUIRED, TakeSeconds},
    {"to-end", 0, VALUE_NONE, TakeToEnd},
    {"loops", 0, VALUE_REQUIRED, TakeLoops},
    {"order", 0, VALUE_REQUIRED, TakeOrder},
    {"volume", 0, VALUE_REQUIRED, TakeVolume},
    {"bench", 0, VALUE_NONE, TakeBench},
    {"play", 0, VALUE_NONE, TakePlay},
    {"info", 0, VALUE_NONE, TakeInfo},
    {"json", 0, VALUE_NONE, TakeJson},
    {"export-xm", 0, VALUE_REQUIRED, TakeExport},
    {"ft2", 0, VALUE_OPTIONAL, TakeFt2},
    {"rate", 0, VALUE_REQUIRED, TakeRate},
    {"mute", 0, VALUE_REQUIRED, TakeMute},
    {"solo", 0, VALUE_REQUIRED, TakeSolo},
    {"quiet", 'q', VALUE_NONE, TakeQuiet},
    {"verbose", 'v', VALUE_NONE, TakeVerbose},
};

// The length is passed because name may run on into a value: for "--seconds=2" the 7 characters of
// "seconds" count. Comparing the lengths first keeps "out" from matching "output".
static const OptionEntry* FindLong(const char* name, size_t length) {
    for (const OptionEntry& entry : OPTIONS)
        if (strlen(entry.name) == length && !strncmp(entry.name, name, length)) return &entry;
    return 0;
}

// Rows with letter 0 have no short form and are skipped.
static const OptionEntry* FindLetter(char letter) {
    for (const OptionEntry& entry : OPTIONS)
        if (entry.letter && entry.letter == letter) return &entry;
    return 0;
}

// The module names in folder mode: FOLDER/NAME.wav (or .raw) for MODULE
// named NAME.xm. Written into name (bytes long); false when it does not fit.
static bool NameInFolder(const char* folder, const char* module, int format, char* name, size_t bytes) {
    // Both kinds of separator are taken on every platform, so "songs/a.xm" and "songs\a.xm" both
    // give the base name "a.xm".
    const char* base = module;
    for (const char* p = module; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    const char* dot = strrchr(base, '.');
    // Cuts the last extension alone: "a.b.xm" keeps "a.b". A dot at the very start is no
    // extension, so ".xm" keeps its whole name.
    size_t stem = dot && dot != base ? (size_t)(dot - base) : strlen(base);
    size_t n = strlen(folder);
    // Avoids a doubled separator when the folder was given as "out/".
    bool separated = n && (folder[n - 1] == '/' || folder[n - 1] == '\\');
    int written = snprintf(name, bytes, "%s%s%.*s.%s", folder, separated ? "" : "/", (int)stem, base,
                           format == OUTPUT_RAW ? "raw" : "wav");
    // snprintf returns the length the whole text needs, so a result of bytes or more means the
    // name was cut short.
    return written > 0 && (size_t)written < bytes;
}

// Checks what goes with what once every option has been read.
static int CheckCombination(Options* options) {
    // The checks run from the general to the particular, and some fill in defaults on the way, so
    // their order matters: a test for "was it given" has to come before the default that hides it.
    if (options->mode == MODE_NONE)
        return Misused("nothing to do: give -o, --bench, --play, --info or --export-xm", 0);
    if (options->quietGiven && options->verboseGiven) return Misused("only one of -q and -v", 0);
    options->verbosity = options->quietGiven ? -1 : options->verboseGiven ? 1 : 0;
    bool lengthGiven = options->length != LENGTH_DEFAULT;
    // The offline pass for --info starts at the song's beginning and ends at its own loop point,
    // so a length, a volume or an order has no place in it.
    if (options->mode == MODE_INFO && (lengthGiven || options->volume >= 0 || options->order >= 0))
        return Misused("takes only the modules, --json and --ft2", "--info");
    if (options->json && options->mode != MODE_INFO) return Misused("goes with --info only", "--json");
    if (options->format >= 0 && options->mode != MODE_OUTPUT) return Misused("goes with -o only", "--format");
    if (options->force && options->mode != MODE_OUTPUT && options->mode != MODE_EXPORT)
        return Misused("goes with -o and --export-xm only", "--force");
    // The dialect is refused here too: the export converts the module without rendering it.
    if (options->mode == MODE_EXPORT) {
        if (lengthGiven || options->volume >= 0 || options->order >= 0 || options->dialect)
            return Misused("takes only the module and --force", "--export-xm");
        if (options->moduleCount > 1) return Misused("writes one module", "--export-xm");
    }
    // Has to come before the default rate is filled in below, because from then on rate is nonzero
    // whether it was given or not.
    if ((options->rate || options->muteGiven || options->soloGiven) && options->mode != MODE_OUTPUT &&
        options->mode != MODE_BENCH)
        return Misused("goes with -o and --bench only",
                       options->rate ? "--rate" : options->muteGiven ? "--mute" : "--solo");
    // The conversion that follows rounds to the nearest frame: two seconds at --rate 44100 are
    // (96000 * 44100 + 24000) / 48000 = 88200 frames. The largest product, nine digits of seconds
    // at 192000, is about 9.2e18 and still fits 64 bits.
    if (!options->rate) options->rate = MUSIC_SAMPLE_RATE;
    // --seconds was read at 48000 frames a second.
    options->frames = (options->frames * options->rate + MUSIC_SAMPLE_RATE / 2) / MUSIC_SAMPLE_RATE;
    // PlayModule has no counting of passes: it plays until the song ends or the seconds are over.
    if (options->mode == MODE_PLAY && options->length == LENGTH_LOOPS)
        return Misused("plays once through or for --seconds", "--play");
    if (options->mode == MODE_BENCH && options->volume >= 0) return Misused("writes nothing to hear", "--bench");
    // Compared after the conversion, so the longest time allowed shrinks as the rate grows. The
    // limit holds for --seconds in raw output, --bench and --play as well.
    if (options->length == LENGTH_SECONDS && options->frames > WAV_MAX_FRAMES) {
        fprintf(stderr, "xmrender: --seconds: at most %.3f seconds fit a WAV file\n",
                (double)WAV_MAX_FRAMES / options->rate);
        return PARSE_ERROR;
    }
    // Standard input can be read once; a second "-" would find it already at its end.
    int standardInputs = 0;
    for (int i = 0; i < options->moduleCount; i++)
        if (!strcmp(options->modules[i], "-")) standardInputs++;
    if (standardInputs > 1) return Misused("standard input given as more than one module", "-");
    // What follows settles the format and the file names, which the other modes do not need.
    if (options->mode != MODE_OUTPUT) return PARSED;

    // The output's format, known before anything is rendered.
    const char* output = options->output;
    // "-" means standard output, so it is set apart before the file system is asked.
    bool folder = strcmp(output, "-") && IsFolder(output);
    if (options->moduleCount > 1 && !folder) return Misused("several modules are written into a folder", output);
    // Without a module on the command line there is no name to build a file name from, so a folder
    // given for the embedded module goes past this branch.
    if (folder && options->moduleCount >= 1) {
        if (options->format < 0) options->format = OUTPUT_WAV;
        char a[4200], b[4200];
        for (int i = 0; i < options->moduleCount; i++) {
            if (!strcmp(options->modules[i], "-"))
                return Misused("standard input has no name to write into a folder", "-");
            // Run builds the same names again into a buffer of the same size and relies on this
            // check, as it does not look at the result there.
            if (!NameInFolder(output, options->modules[i], options->format, a, sizeof a))
                return Misused("the path is too long", options->modules[i]);
            // Compares with the names before it: "a/x.xm" and "b/x.xm" both become x.wav in the
            // folder, and the second render would replace the first. The names in b were found to
            // fit when their own turn came.
            for (int j = 0; j < i; j++) {
                NameInFolder(output, options->modules[j], options->format, b, sizeof b);
                if (!strcmp(a, b)) return Misused("two modules would both be written there", a);
            }
        }
        return PARSED;
    }
    // An explicit --format wins over the extension, whatever that is.
    if (options->format >= 0) return PARSED;
    // Gives a negative value for an extension it does not know, which the lines below resolve or
    // refuse.
    options->format = FormatOfName(output);
    // A device, a FIFO or standard output takes a WAV whatever its name.
    if (options->format < 0 && (folder || IsStream(output))) options->format = OUTPUT_WAV;
    if (options->format < 0)
        return Misused("the extension names no format written: .wav, .raw or .pcm, or --format wav|raw", output);
    return PARSED;
}

static int ParseOptions(int argc, char** argv, Options* options) {
    // Zero is the "not given" value for most fields; the three set below are those where 0 is a
    // proper value or may be one.
    memset(options, 0, sizeof *options);
    options->volume = -1;
    options->order = -1;
    options->format = -1;
    // At most argc - 1 arguments can be modules, so the array cannot run out while they are
    // collected.
    options->modules = (const char**)calloc((size_t)argc + 1, sizeof(const char*));
    if (!options->modules) return Fail("not enough memory", 0);
    // A pass of its own before the real one, so that --help and --version work even beside a wrong
    // option. It looks at every argument up to "--", so "-o --help" shows the help too.
    for (int i = 1; i < argc && strcmp(argv[i], "--"); i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) return PARSE_HELP;
        if (!strcmp(a, "--version")) return PARSE_VERSION;
    }
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // A lone "-" is a module, standard input, and not an option without a letter.
        if (optionsEnded || a[0] != '-' || !strcmp(a, "-")) {
            options->modules[options->moduleCount++] = a;
            continue;
        }
        if (!strcmp(a, "--")) {
            optionsEnded = true;
            continue;
        }
        // Holds the option's name for messages; snprintf shortens an overlong unknown one.
        char option[64];
        const char* value = 0;
        const OptionEntry* entry;
        if (a[1] == '-') {
            const char* equals = strchr(a, '=');
            // For "--seconds=2" the equals sign is at index 9, and 9 - 2 leaves the 7 characters
            // of the name.
            size_t length = equals ? (size_t)(equals - a - 2) : strlen(a + 2);
            snprintf(option, sizeof option, "--%.*s", (int)length, a + 2);
            entry = FindLong(a + 2, length);
            if (!entry) return Misused("unknown option", option);
            if (equals && entry->value == VALUE_NONE) return Misused("takes no value", option);
            // "--output=" sets an empty value rather than none, so the next argument is not taken
            // in its place.
            if (equals) value = equals + 1;
        } else {
            // Letters, the last of them perhaps with its value: -qv, -oFILE, -o FILE.
            for (const char* p = a + 1;; p++) {
                snprintf(option, sizeof option, "-%c", *p);
                entry = FindLetter(*p);
                if (!entry) return Misused("unknown option", option);
                // The rest of the argument is the value, even when it looks like more letters: in
                // "-qoFILE" the o takes "FILE". With nothing behind it, value stays 0 and the next
                // argument is used.
                if (entry->value == VALUE_REQUIRED) {
                    if (p[1]) value = p + 1;
                    break;
                }
                // The last letter is left to the common call after the loop, so that it is not
                // taken twice.
                if (!p[1]) break;
                int r = entry->Take(options, option, 0);
                if (r != PARSED) return r;
            }
        }
        // An optional value is not looked for in the next argument: in "--ft2 auto" the word auto
        // is a module name.
        if (entry->value == VALUE_REQUIRED && !value) {
            if (i + 1 >= argc) return Misused("needs a value", option);
            // Taken even when it starts with a dash, which "-o -" needs. The step of i keeps it
            // from being read again as an option.
            value = argv[++i];
        }
        int r = entry->Take(options, option, value);
        if (r != PARSED) return r;
    }
    // Left to the end because the options may come in any order.
    return CheckCombination(options);
}

// ---- Modules --------------------------------------------------------------

static double Seconds() {
    // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
    // so only differences between two calls mean something.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the engine would see of the first 17 bytes (bytes past the end read
// as zero): the XM identification, or all zero as some writers leave it.
static bool LooksLikeXm(const uint8_t* bytes, size_t size) {
    // The zeros fill in for what a short input lacks, so even an input of 0 bytes passes this test
    // and is left for the engine to judge.
    uint8_t head[17] = {0};
    memcpy(head, bytes, size < 17 ? size : 17);
    static const uint8_t zero[17] = {0};
    // The identification is 17 characters long with its closing space, so the string's end is not
    // part of the comparison.
    return !memcmp(head, "Extended Module: ", 17) || !memcmp(head, zero, 17);
}

// Standard input, read whole. Positions in a module are 32-bit; nothing near
// that size is an XM module.
static bool ReadStandardInput(Module* module) {
#ifdef _WIN32
    // In text mode the Windows runtime would turn CR LF into LF and stop at a Ctrl+Z byte, both of
    // which occur in binary data.
    _setmode(0, _O_BINARY);
#endif
    // A power of two, as is the first capacity of 65536, so the doubling arrives at exactly this
    // value and the test for equality below holds.
    const size_t limit = (size_t)1 << 30;
    size_t capacity = 0;
    for (;;) {
        if (module->size == capacity) {
            // Reached with a full buffer, before another read could show the end, so an input of
            // exactly 1 GB is refused as well.
            if (capacity == limit) return !Fail("too large for a module", "-");
            capacity = capacity ? capacity * 2 : 65536;
            // Kept in a pointer of its own: when realloc fails, the old block is still held by
            // module->bytes, and CheckModule frees it.
            uint8_t* grown = (uint8_t*)realloc(module->bytes, capacity);
            if (!grown) return !Fail("not enough memory to read it", "-");
            module->bytes = grown;
        }
        // A pipe may deliver less than asked, so reading goes on until read returns 0.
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
    // The fields are set first so that the caller can free bytes whatever the result.
    module->name = name;
    module->file = 0;
    module->bytes = 0;
    module->size = 0;
    // No name stands for the embedded module, which has no file to look at.
    if (!name) return true;
    if (!strcmp(name, "-")) {
        bool good = ReadStandardInput(module);
        if (good && !LooksLikeXm(module->bytes, module->size)) good = !Fail("not an XM module", name);
        if (!good) {
            // Covers a failed read, which may leave a partly filled buffer, as well as an input
            // that is no XM module.
            free(module->bytes);
            module->bytes = 0;
        }
        return good;
    }
    // With O_NONBLOCK, opening a FIFO nobody writes to returns at once instead of waiting for a
    // writer.
    int fd = open(name, O_RDONLY | O_BINARY | O_NONBLOCK);
    if (fd < 0) return !Fail("cannot open the file", name);
    struct stat info;
    bool good = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!good) Fail("not a regular file", name);
    uint8_t head[17];
    // Fewer than 17 bytes are no error here: LooksLikeXm is told how many there are.
    ssize_t n = good ? read(fd, head, sizeof head) : 0;
    if (good && n < 0) good = !Fail("cannot read the file", name);
    if (good && !LooksLikeXm(head, (size_t)n)) good = !Fail("not an XM module", name);
    close(fd);
    // The descriptor was for the checks alone; the engine is given the name.
    module->file = good ? name : 0;
    return good;
}

// The engine's arguments for the module: StartMusic's and OpenMusic's module,
// moduleArg and MUSIC_FROM_* flag.
struct Source {
    uintptr_t module;
    uintptr_t moduleArg;
    uint32_t flags;
};

static Source SourceOf(const Module& module) {
    static uint8_t nothing;  // a module of 0 bytes: any address will do, nothing is read there
    // Tested before name, since a module from a file has both. The pointer passed on is the
    // argument's own text in argv, which lasts as long as the program.
    if (module.file) return Source{(uintptr_t)module.file, 0, MUSIC_FROM_FILE};
    if (module.name)
        return Source{(uintptr_t)(module.bytes ? module.bytes : &nothing), module.size, MUSIC_FROM_MEMORY};
    // The 1 is the number of the resource that holds the embedded module.
    return Source{1, 0, 0};
}

static const char* ShownName(const Module& module) { return module.name ? module.name : "embedded module"; }

// The offline song: a song handle of its own, at the render's rate.
static OrvMusic* song;

// Clears the handle as well, so whatever is still wanted from the song has to be read before this
// call.
static void CloseSong() {
    OrvMusicClose(song);
    song = 0;
}

// The offline song from the module, started at --order when given, with the
// channels --mute or --solo silence. False with the reason printed (nothing
// is then held).
static bool OpenSong(const Options& options, const Module& module, uint32_t flags) {
    Source source = SourceOf(module);
    // Three sets of flags meet here: how the caller wants the song to end, where the module comes
    // from, and the dialect.
    song = OrvMusicOpen(source.module, source.moduleArg, flags | source.flags | options.dialect, options.rate, 0);
    if (!song) {
        if (module.name) return !Fail("does not load as a module", module.name);
        return !Fail("the embedded module (resource 1) does not load", 0);
    }
    MusicInfo info;
    OrvMusicInfo(song, &info);
    if (options.volume >= 0) OrvMusicSetVolume(song, options.volume);
    if (options.muteGiven || options.soloGiven) OrvMusicSetMute(song, options.muted);
    if (info.missingBytes && verbosity >= 0)
        fprintf(stderr, "xmrender: %s: the module's data ends %u bytes before its headers say; that part plays as silence\n",
                ShownName(module), info.missingBytes);
    if (options.order >= 0) {
        // A song that reports 0 orders counts as having one, so --order 0 is accepted for it.
        uint32_t orders = info.orders ? info.orders : 1;
        if ((uint32_t)options.order >= orders) {
            fprintf(stderr, "xmrender: --order %d: the song has %u order%s\n", options.order, orders,
                    orders == 1 ? "" : "s");
            // The song is open by now, and a false result promises the caller that nothing is
            // held.
            CloseSong();
            return false;
        }
        OrvMusicSetOrder(song, options.order);
    }
    return true;
}

// ---- Rendering --------------------------------------------------------------

struct Pass {
    // What Render and FollowSong carry from one chunk to the next; frames is added up by them, the
    // rest by TakeEnd.
    uint64_t frames;
    // Counts the first loop point too, so it is one more than the extra passes completed.
    uint32_t loopsSeen;
    uint32_t loopPosition;  // order << 16 | row of the last loop point
    bool ended;             // the song's own end (MUSIC_NO_LOOP)
};

// One chunk's bookkeeping: false once the render is to stop.
static bool TakeEnd(Pass* pass, uint32_t loopsWanted, uint32_t rendered, uint32_t asked, uint32_t end) {
    // The song's own end stops the render whatever number of loops was wanted.
    if (end == MUSIC_END_SONG) {
        pass->ended = true;
        return false;
    }
    if (end == MUSIC_END_LOOP) {
        pass->loopPosition = OrvMusicPosition(song);
        // With --loops 2 the first and second loop points go on and the third stops, which makes
        // the first pass and two more. With 0 the first loop point stops it.
        return ++pass->loopsSeen <= loopsWanted;
    }
    // With no end reported, fewer frames than asked also stop the render, so the caller's loop
    // cannot run on without progress.
    return rendered == asked;
}

static void SayWhereItStopped(const Options& options, const Pass& pass) {
    // With --seconds the stopping point was the user's choice, and a song that ended by itself
    // needs no explanation.
    if (options.length == LENGTH_SECONDS || pass.ended || verbosity < 0) return;
    // More loop points than wanted means TakeEnd stopped the render; otherwise it ran into the 20
    // minutes.
    if (pass.loopsSeen > (options.length == LENGTH_LOOPS ? options.loops : 0)) {
        fprintf(stderr, "xmrender: the song loops to order %u, row %u; stopped there", pass.loopPosition >> 16,
                pass.loopPosition & 0xFFFF);
        if (options.length == LENGTH_LOOPS)
            fprintf(stderr, " after %u more pass%s", options.loops, options.loops == 1 ? "" : "es");
        fprintf(stderr, "\n");
    } else if (pass.loopsSeen) {
        // The limit came during --loops. loopsSeen - 1 leaves out the first pass, so 2 loop points
        // seen are "1 more pass".
        fprintf(stderr, "xmrender: the song loops to order %u, row %u; stopped after 20 minutes of audio, %u more pass%s in\n",
                pass.loopPosition >> 16, pass.loopPosition & 0xFFFF, pass.loopsSeen - 1,
                pass.loopsSeen == 2 ? "" : "es");
    } else {
        fprintf(stderr, "xmrender: the song neither ends nor repeats a row; stopped after 20 minutes of audio\n");
    }
}

static int Render(const Options& options, const Module& module, const char* outputName) {
    // Stopping at loop points is the rule and --seconds the exception: it lets the song loop
    // freely until the frames are used up.
    uint32_t flags = MUSIC_STOP_AT_LOOP;
    if (options.length == LENGTH_SECONDS) flags = 0;
    // For a single pass the song is also told not to loop, so that its own end is reported as such
    // and not as a loop point.
    if (options.length == LENGTH_DEFAULT || options.length == LENGTH_TO_END) flags |= MUSIC_NO_LOOP;
    uint32_t loopsWanted = options.length == LENGTH_LOOPS ? options.loops : 0;
    const uint32_t rate = options.rate;
    // The 20 minutes are counted at the render's rate: at 96000 that is 115,200,000 frames.
    uint64_t wanted = options.length == LENGTH_SECONDS ? options.frames : END_LIMIT_MINUTES * 60 * (uint64_t)rate;
    // Opened before the output, so a module that does not load is told before the output is
    // touched.
    if (!OpenSong(options, module, flags)) return 1;

    Output out;
    bool writing = options.mode == MODE_OUTPUT;
    OutputOptions how = {options.format, options.force, module.file, rate};
    // The length is passed on when --seconds fixes it; -1 says it is not known until the render
    // has stopped. Without an output, in --bench, out stays unset and is guarded by writing
    // throughout.
    if (writing && !OpenOutput(outputName, how, options.length == LENGTH_SECONDS ? (int64_t)wanted : -1, &out)) {
        CloseSong();
        return 1;
    }
    // Two samples a frame, 64 KB in all, kept static so as not to burden the stack.
    static int16_t chunk[2 * CHUNK_FRAMES];
    bool progress = writing && verbosity >= 0 && IsTerminal(2);
    Pass pass = {0, 0, 0, false};
    double started = Seconds();
    bool more = true;
    while (more && pass.frames < wanted) {
        // The last chunk is shortened to end on the exact frame: 96000 frames are five chunks of
        // 16384 and one of 14080.
        uint32_t asked = wanted - pass.frames < CHUNK_FRAMES ? (uint32_t)(wanted - pass.frames) : CHUNK_FRAMES;
        uint32_t end;
        uint32_t n = OrvMusicRender(song, chunk, asked, &end);
        // Two channels of 16 bits make 4 bytes a frame.
        if (writing && !WriteOutput(&out, chunk, 4 * (size_t)n)) {
            CloseSong();
            return 1;
        }
        uint64_t before = pass.frames;
        pass.frames += n;
        // Both divisions count whole tens of seconds, so they differ only when this chunk has
        // crossed such a mark, which keeps the messages few.
        if (progress && pass.frames / (10 * rate) != before / (10 * rate))
            fprintf(stderr, "\rxmrender: %u s rendered", (unsigned)(pass.frames / rate));
        // Asked after the chunk has been written and counted, so the frames leading up to the end
        // are part of the output.
        more = TakeEnd(&pass, loopsWanted, n, asked, end);
    }
    double elapsed = Seconds() - started;
    // Has to be read before CloseSong gives the song up.
    uint64_t voiceFrames = OrvMusicVoiceFrames(song);
    CloseSong();
    // Ends the progress line, under the same condition that caused one to be printed: at least ten
    // seconds rendered.
    if (progress && pass.frames >= 10 * rate) fprintf(stderr, "\n");
    // The true number of frames is known here at last. The messages come afterwards, so a render
    // that could not be finished is not reported as stopped or written.
    if (writing && !FinishOutput(&out, pass.frames)) return 1;
    SayWhereItStopped(options, pass);
    if (writing && verbosity > 0)
        fprintf(stderr, "xmrender: %s: %s written, %.3f s (%llu frames)\n", ShownName(module), outputName,
                (double)pass.frames / rate, (unsigned long long)pass.frames);
    if (options.mode == MODE_BENCH) {
        double audio = (double)pass.frames / rate;
        if (options.moduleCount > 1) printf("%s\n", ShownName(module));
        printf("rendered %.1f s of audio in %.3f s: %.0f times real time\n", audio, elapsed,
               elapsed > 0 ? audio / elapsed : 0.0);
        // Half a second for 100,000,000 voice-frames is 5 ns each. A song without an audible voice
        // prints 0 instead of dividing by zero.
        printf("%.3f ns per voice-frame (%.0f voice-frames of audible voices)\n",
               voiceFrames ? elapsed * 1e9 / (double)voiceFrames : 0.0, (double)voiceFrames);
    }
    return 0;
}

// ---- Describing -------------------------------------------------------------

// Where the song goes after one pass, the song looping as it says: the first
// row it would play again, found within 20 minutes of audio.
struct Course {
    // When neither loops nor ends is set, this is just how far the search got, and callers show
    // the length as unknown.
    uint64_t frames;    // of one pass, up to there
    bool loops;         // a row played again: at loopPosition
    bool ends;          // the song ended without repeating a row
    uint32_t loopPosition;
};

// Follows the offline song, opened with MUSIC_STOP_AT_LOOP, to its first loop
// point; the song is closed afterwards.
static Course FollowSong() {
    static int16_t chunk[2 * CHUNK_FRAMES];
    Pass pass = {0, 0, 0, false};
    bool more = true;
    while (more && pass.frames < END_LIMIT_FRAMES) {
        uint32_t end;
        uint32_t n = OrvMusicRender(song, chunk, CHUNK_FRAMES, &end);
        pass.frames += n;
        // Wants 0 further passes, so the first loop point ends the search.
        more = TakeEnd(&pass, 0, n, CHUNK_FRAMES, end);
    }
    // The rendering has moved the song away from its start, so it is of no further use; callers
    // take the title and header values beforehand.
    CloseSong();
    Course course = {pass.frames, pass.loopsSeen > 0, pass.ended, pass.loopPosition};
    return course;
}

// A name's bytes as text: printable ASCII as it is, anything else as '?'.
static void PrintName(const char* name) {
    putchar('"');
    // Read as unsigned char, because bytes from 0x80 up would be negative in a signed char and
    // compare wrongly.
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) putchar(*p >= 0x20 && *p < 0x7F ? *p : '?');
    putchar('"');
}

// A JSON string: the name's bytes taken as Latin-1 (what XM names are in
// practice), control characters and quotes escaped.
static void PrintJsonString(const char* text) {
    putchar('"');
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20 || *p >= 0x7F)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

static void PrintJson(const Module& module, const char* title, const MusicInfo& info, const MusicText& text,
                      const Course& course) {
    printf("{\"file\": ");
    if (module.name)
        PrintJsonString(module.name);
    else
        printf("null");
    printf(", \"title\": ");
    PrintJsonString(title);
    printf(", \"identified\": %s, \"tracker\": ", text.identified ? "true" : "false");
    // Without an identification text the two fields are written as null rather than left out, so
    // the object has the same keys for every module.
    if (text.identified) {
        PrintJsonString(text.trackerName);
        printf(", \"version\": %u", text.version);
    } else {
        printf("null, \"version\": null");
    }
    printf(", \"channels\": %u, \"orders\": %u, \"restartPosition\": %u, \"patterns\": %u, \"instruments\": %u, "
           "\"samples\": %u, \"frequencies\": \"%s\", \"tempo\": %u, \"bpm\": %u, \"missingBytes\": %u",
           info.channels, info.orders, info.restartPosition, info.patterns, info.instruments, text.samples,
           info.linearTable ? "linear" : "amiga", info.tempo, info.bpm, info.missingBytes);
    // null here says that 20 minutes were not enough to find the end of the pass.
    if (course.loops || course.ends)
        printf(", \"passSeconds\": %.3f", (double)course.frames / RATE);
    else
        printf(", \"passSeconds\": null");
    if (course.loops)
        printf(", \"end\": \"loops\", \"loopOrder\": %u, \"loopRow\": %u", course.loopPosition >> 16,
               course.loopPosition & 0xFFFF);
    else
        printf(", \"end\": \"%s\", \"loopOrder\": null, \"loopRow\": null", course.ends ? "ends" : "unknown");
    printf(", \"instrumentNames\": [");
    // The engine counts instruments from 0; the number printed counts from 1.
    for (uint32_t i = 0; i < text.instruments; i++) {
        printf("%s{\"number\": %u, \"name\": ", i ? ", " : "", i + 1);
        PrintJsonString(GetMusicInstrumentName(i));
        printf(", \"samples\": [");
        for (uint32_t s = 0; s < GetMusicSampleCount(i); s++) {
            printf("%s", s ? ", " : "");
            PrintJsonString(GetMusicSampleName(i, s));
        }
        printf("]}");
    }
    printf("]}");
}

// Describes the module on standard output; shown counts the modules described
// so far (they are separated).
static int Info(const Options& options, const Module& module, int* shown) {
    if (!OpenSong(options, module, MUSIC_STOP_AT_LOOP)) return 1;
    MusicInfo info;
    OrvMusicInfo(song, &info);
    char title[32];
    // Copied out because FollowSong closes the song the title comes from.
    snprintf(title, sizeof title, "%s", OrvMusicTitle(song));
    Course course = FollowSong();
    Source source = SourceOf(module);
    MusicText text;
    // Reads the module a second time from its source, which does not depend on the song closed
    // above.
    if (!ReadMusicText(source.module, source.moduleArg, source.flags, &text))
        return Fail("cannot read the file", module.name);
    bool several = options.moduleCount > 1;
    if (options.json) {
        // Counts modules described, not modules given, so one that failed leaves no stray comma in
        // the array.
        printf("%s", *shown ? ",\n " : "");
        PrintJson(module, title, info, text, course);
        // For several modules the line end comes from Run, after the closing bracket.
        printf("%s", several ? "" : "\n");
        ++*shown;
        return 0;
    }
    if (several) printf("%sfile         %s\n", *shown ? "\n" : "", module.name);
    ++*shown;
    printf("title        %s\n", title);
    if (text.identified) {
        printf("tracker      ");
        PrintName(text.trackerName);
        // The high byte is the major version and the low byte is shown in hexadecimal: 0x0104
        // prints as 1.04.
        printf(", version %u.%02x\n", text.version >> 8, text.version & 0xFF);
    } else {
        printf("tracker      none (no identification text, as in the compact form)\n");
    }
    printf("channels     %u\n", info.channels);
    printf("orders       %u (restart position %u)\n", info.orders, info.restartPosition);
    printf("patterns     %u\n", info.patterns);
    printf("instruments  %u\n", info.instruments);
    printf("samples      %u\n", text.samples);
    printf("frequencies  %s\n", info.linearTable ? "linear" : "Amiga");
    printf("tempo        %u ticks per row, %u BPM\n", info.tempo, info.bpm);
    if (course.loops || course.ends)
        printf("length       %.3f s for one pass\n", (double)course.frames / RATE);
    else
        printf("length       more than 20 minutes\n");
    if (course.loops)
        printf("end          loops to order %u, row %u\n", course.loopPosition >> 16, course.loopPosition & 0xFFFF);
    else if (course.ends)
        printf("end          ends\n");
    else
        printf("end          no row repeats within 20 minutes\n");
    for (uint32_t i = 0; i < text.instruments; i++) {
        printf("instrument   %u ", i + 1);
        PrintName(GetMusicInstrumentName(i));
        printf("\n");
        for (uint32_t s = 0; s < GetMusicSampleCount(i); s++) {
            printf("  sample     %u.%u ", i + 1, s + 1);
            PrintName(GetMusicSampleName(i, s));
            printf("\n");
        }
    }
    return 0;
}

// ---- Exporting --------------------------------------------------------------

static uint32_t WriteExport(const void* bytes, uint32_t count, void* context) {
    Output* out = (Output*)context;
    // A file of -1 is an output no longer open, so the export is told to stop.
    if (out->file == -1) return 0;
    return WriteOutput(out, bytes, count) ? 1 : 0;
}

static int Export(const Options& options, const Module& module) {
    // Loaded first: a module that does not load is told as such, and nothing is written.
    if (!OpenSong(options, module, 0)) return 1;
    // Opening it was the test; ExportMusicXm works from the module's source, not from this song.
    CloseSong();
    Output out;
    OutputOptions how = {OUTPUT_BYTES, options.force, module.file, MUSIC_SAMPLE_RATE};
    if (!OpenOutput(options.output, how, -1, &out)) return 1;
    Source source = SourceOf(module);
    uint32_t exported = ExportMusicXm(source.module, source.moduleArg, source.flags, WriteExport, &out);
    if (!exported) {
        // An output still open means it was not closed by a failed write, so it is given up and
        // the failure reported here. Otherwise just the status is returned.
        if (out.file != -1) {
            AbandonOutput(&out);
            return Fail("cannot write the file", options.output);
        }
        return 1;
    }
    if (!FinishOutput(&out, 0)) return 1;
    if (exported == MUSIC_EXPORT_DIFFERS && verbosity >= 0)
        fprintf(stderr, "xmrender: %s: a 4-bit sample of odd length without a loop ends on a frame plain data "
                        "cannot hold; the export is silent there\n", ShownName(module));
    if (verbosity > 0) fprintf(stderr, "xmrender: %s: written as %s\n", ShownName(module), options.output);
    return 0;
}

// ---- Playing ----------------------------------------------------------------

enum { PLAYED = 0, PLAY_FAILED = 1, PLAY_QUIT = 2 };

// The player's status line: where the song is, the time against one pass,
// the volume.
static void ShowStatus(const MusicText& text, uint32_t length, uint32_t passMs, int volume, bool paused) {
    uint32_t position = GetMusicPosition();
    uint32_t order = position >> 16;
    uint32_t ms = GetMusicTime();
    // Shown when FollowSong found no end of the pass and passMs is 0.
    char pass[32] = "?";
    // 125,000 ms print as 2:05: two whole minutes, and 125 % 60 = 5 seconds.
    if (passMs) snprintf(pass, sizeof pass, "%u:%02u", passMs / 60000, passMs / 1000 % 60);
    char line[160];
    // The bound keeps a position outside the order table from being looked up; pattern 0 is shown
    // for it.
    unsigned pattern = order < 256 ? text.orders[order] : 0u;
    snprintf(line, sizeof line, "order %u/%u  row %u  pattern %u  %u:%02u / %s  volume %d%s", order, length,
             position & 0xFFFF, pattern, ms / 60000, ms / 1000 % 60, pass, volume, paused ? "  paused" : "");
    ShowStatusLine(line);
}

static int PlayModule(const Options& options, const Module& module, bool keys, int* volume) {
    bool toEnd = options.length != LENGTH_SECONDS;
    // Loaded offline first: a module that does not load is told as such, and
    // the length of one pass is known for the status line.
    if (!OpenSong(options, module, MUSIC_STOP_AT_LOOP)) return PLAY_FAILED;
    MusicInfo info;
    OrvMusicInfo(song, &info);
    // Closes the offline song before the device is started. With --order the pass is measured from
    // that order on, since OpenSong has already moved there.
    Course course = FollowSong();
    uint32_t passMs = course.loops || course.ends ? (uint32_t)(course.frames * 1000 / RATE) : 0;
    Source source = SourceOf(module);
    MusicText text;
    // The text serves the status line alone, so playing goes on without it, with every pattern
    // shown as 0.
    if (!ReadMusicText(source.module, source.moduleArg, source.flags, &text)) memset(&text, 0, sizeof text);
    uint32_t flags = source.flags | options.dialect | (toEnd ? MUSIC_NO_LOOP : 0);
    // Started paused so that an --order request is taken by the first row.
    if (options.order >= 0) flags |= MUSIC_START_PAUSED;
    if (!StartMusic(source.module, source.moduleArg, flags)) {
        Fail("no output device could be opened", 0);
        return PLAY_FAILED;
    }
    if (options.order >= 0) {
        SetMusicOrder(options.order);
        ResumeMusic();
    }
    if (verbosity > 0) fprintf(stderr, "xmrender: playing %s\n", ShownName(module));
    bool status = keys && IsTerminal(2) && verbosity >= 0;
    uint32_t length = info.orders ? info.orders : 1;
    // --rate is refused with --play, so the frames are still counted at 48000 a second.
    double seconds = (double)options.frames / RATE;
    // played adds up the time not paused, for --seconds; started stays fixed, for the wait for the
    // first sound.
    double played = 0, last = Seconds(), started = last;
    bool heard = false, paused = false;
    int result = PLAYED;
    for (;;) {
        double now = Seconds();
        if (!paused) played += now - last;
        // Moved on during a pause as well, otherwise the whole pause would be added to played on
        // resuming.
        last = now;
        if (!toEnd && played >= seconds) break;
        // The play time reads 0 until the first block is heard and again once
        // an ended song has been released.
        uint32_t ms = GetMusicTime();
        if (ms) heard = true;
        // A time of 0 has two meanings, told apart by heard: after sound it is the end of the
        // song, before it the device is still starting and gets 5 seconds. While paused neither is
        // concluded.
        if (!ms && !paused && (heard || now - started > 5)) break;
        if (Interrupted()) {
            result = PLAY_QUIT;
            break;
        }
        int key = ReadKey();
        uint32_t order = GetMusicPosition() >> 16;
        if (key == KEY_QUIT) {
            result = PLAY_QUIT;
            break;
        }
        // result stays PLAYED, so Play goes on to the next module.
        if (key == KEY_SKIP) break;
        if (key == KEY_PAUSE) {
            paused = !paused;
            if (paused)
                PauseMusic();
            else
                ResumeMusic();
        } else if (key == KEY_PREVIOUS) {
            // At the first order this starts that order again.
            SetMusicOrder(order > 0 ? (int32_t)order - 1 : 0);
        } else if (key == KEY_NEXT) {
            // At the last order the key does nothing.
            if (order + 1 < length) SetMusicOrder((int32_t)order + 1);
        } else if (key == KEY_LOUDER || key == KEY_SOFTER) {
            *volume += key == KEY_LOUDER ? 1 : -1;
            *volume = *volume < 0 ? 0 : *volume > 25 ? 25 : *volume;
            // The level lives in Play, so a change made here also holds for the modules that
            // follow.
            SetMusicVolume(*volume);
        }
        if (status) ShowStatus(text, length, passMs, *volume, paused);
        // Idle turns wait 50 ms. After a key the wait is 1 ms, so that keys already queued, as
        // from an arrow held down, are taken without lagging behind.
        usleep(key == KEY_NONE ? 50 * 1000 : 1000);
    }
    StopMusic();
    // Leaves the status line, so that the next output starts on a line of its own.
    if (status) fprintf(stderr, "\n");
    return result;
}

static int Play(const Options& options, Module* modules, int count) {
    // Keys only from a terminal: from a pipe or a file, the modules just play.
    bool keys = OpenKeys();
    // 25 is unity, the top of the scale, and the starting point for the + and - keys.
    int volume = options.volume >= 0 ? options.volume : 25;
    int result = 0;
    for (int i = 0; i < count; i++) {
        // Assumed failed until PlayModule says otherwise, so a module refused by CheckModule
        // counts as a failure too.
        int r = PLAY_FAILED;
        if (CheckModule(options.moduleCount ? options.modules[i] : 0, &modules[i]))
            r = PlayModule(options, modules[i], keys, &volume);
        // Comes after PlayModule has returned and stopped the music, as the song may have been
        // started from these bytes.
        free(modules[i].bytes);
        modules[i].bytes = 0;
        if (r == PLAY_FAILED) result = 1;
        // Quitting leaves the remaining modules unplayed but is no failure by itself.
        if (r == PLAY_QUIT) break;
    }
    // After Ctrl+C this ends the program by raising the signal again, so it comes last, once the
    // music is stopped and the terminal no longer needed.
    CloseKeys();
    return result;
}

// Does what the options say, module after module.
static int Run(Options& options) {
    verbosity = options.verbosity;
    // Sets the player's volume; the offline song has its own, set in OpenSong.
    if (options.volume >= 0) SetMusicVolume(options.volume);
    // Without a module on the command line the loops still run once, with a name of 0 for the
    // embedded module.
    int count = options.moduleCount ? options.moduleCount : 1;
    Module* modules = (Module*)calloc((size_t)count, sizeof(Module));
    if (!modules) return Fail("not enough memory", 0);
    if (options.mode == MODE_PLAY) {
        int played = Play(options, modules, count);
        free(modules);
        return played;
    }
    int result = 0, shown = 0;
    bool list = options.mode == MODE_INFO && options.json && options.moduleCount > 1;
    if (list) printf("[");
    // The same test as in CheckCombination, which has already refused "-" as a module here and
    // checked that the names fit and differ.
    bool folder = options.mode == MODE_OUTPUT && options.moduleCount >= 1 && strcmp(options.output, "-") &&
                  IsFolder(options.output);
    for (int i = 0; i < count; i++) {
        Module& module = modules[i];
        // A refused module is noted in the exit status and the others still get their turn;
        // CheckModule has freed what it read.
        if (!CheckModule(options.moduleCount ? options.modules[i] : 0, &module)) {
            result = 1;
            continue;
        }
        int r;
        char name[4200];
        if (options.mode == MODE_INFO) {
            r = Info(options, module, &shown);
        } else if (options.mode == MODE_EXPORT) {
            r = Export(options, module);
        } else if (folder) {
            NameInFolder(options.output, module.name, options.format, name, sizeof name);
            r = Render(options, module, name);
        } else {
            r = Render(options, module, options.output);
        }
        if (r) result = 1;
        free(module.bytes);
        module.bytes = 0;
    }
    // Printed even when no module could be described, so that the output is still a complete
    // array.
    if (list) printf("]\n");
    free(modules);
    return result;
}

int main(int argc, char** argv) {
    Options options;
    int parsed = ParseOptions(argc, argv, &options);
    // A wrong command line thus exits with 2 and a lack of memory with 1; the branches below
    // replace the status in the other cases.
    int result = parsed;
    if (parsed == PARSE_HELP) {
        fputs(USAGE, stdout);
        fputs(HELP, stdout);
        result = 0;
    } else if (parsed == PARSE_VERSION) {
        printf("xmrender %s\n", ORVALIS_VERSION);
        result = 0;
    } else if (parsed == PARSED) {
        result = Run(options);
    }
    // Reached on each path, failed parsing included; when the allocation itself failed the pointer
    // is 0, which free accepts. The names in the array belong to argv.
    free(options.modules);
    return result;
}
