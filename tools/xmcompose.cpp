// xmcompose: composes the trainer's own chiptune and writes it as an XM module
// with shortened headers (header size 74, instrument headers of 241 bytes,
// sample headers of 18 bytes). Every sample is synthesised here and every note
// is composed here; the output depends on nothing but this file.
//
// Usage: xmcompose OUT.xm [--only CHANNEL,...]   (exit code 0 on success; --only
// keeps just the named channels, for listening to single parts)
//
// Time base: tempo 3, BPM 135, so one row is a 32nd note, a beat is 8 rows,
// a bar is 32 rows and a 64-row pattern holds two bars. Key: A minor.
// Form, one pattern per order entry: intro (4 patterns), theme A (8), theme A
// varied with counter-melody and harmony (8), theme B (8), bridge with a stop and
// a pattern break (8), theme A returning in full (8), theme B reprise (6) and an
// outro (4) that turns back to theme A, where the song restarts (order 4).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "music/xm_format.h"
#include "tests/support/xm_writer.h"

namespace {

// ---- Module shape ------------------------------------------------------------

enum {
    CHANNELS = 16,
    PATTERNS = 54,
    ROWS = 64,
    BAR_ROWS = 32,
    INSTRUMENTS = 15,
    RESTART_ORDER = 4  // the first theme; the intro plays once
};

enum Channel {
    CH_LEAD, CH_ECHO, CH_COUNTER, CH_BASS, CH_ARP, CH_PAD1, CH_PAD2, CH_PAD3,
    CH_KICK, CH_SNARE, CH_HAT, CH_PERC, CH_ARP2, CH_HARMONY, CH_FX, CH_CRASH
};

// 1-based instrument numbers as written in the cells.
enum InstrumentNumber {
    INS_LEAD = 1, INS_SQUARE, INS_PLUCK, INS_TRIANGLE_BASS, INS_PAD, INS_KICK,
    INS_SNARE, INS_HAT, INS_OPEN_HAT, INS_CRASH, INS_TOM, INS_CLAP, INS_BELL,
    INS_PULSE_BASS, INS_RISER
};

struct Cell {
    uint8_t note, instrument, volume, effect, parameter;
};

Cell cells[PATTERNS][ROWS][CHANNELS];
int playedRows[PATTERNS];  // rows heard before the next pattern (a break shortens one)
int patternStart[PATTERNS + 1];  // first timeline row of each pattern

// ---- Deterministic arithmetic -------------------------------------------------

const double PI = 3.14159265358979323846;

// Sine of a phase given in cycles; a polynomial, so no library code shapes the bytes.
double Sine(double cycles) {
    double f = cycles - static_cast<double>(static_cast<long long>(cycles));
    if (f < 0) f += 1.0;
    double x = (f - 0.5) * 2.0 * PI;  // -pi..pi, sin(x) = -sin(2 pi f)
    double x2 = x * x;
    double term = x, sum = x;
    for (int k = 1; k < 12; k++) {
        term *= -x2 / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return -sum;
}

uint32_t noiseState = 0x9E3779B9u;

// Uniform noise in -1..1 from a fixed-seed xorshift.
double Noise() {
    noiseState ^= noiseState << 13;
    noiseState ^= noiseState >> 17;
    noiseState ^= noiseState << 5;
    return static_cast<double>(noiseState >> 8) / 8388608.0 - 1.0;
}

// ---- Samples and instruments ----------------------------------------------------

enum Storage { STORE_8BIT, STORE_16BIT, STORE_4BIT };

struct Synth {
    const char* name;
    Storage storage;
    std::vector<double> wave;  // -1..1
    uint32_t loopStart, loopLength;
    uint8_t loopType;          // XM_LOOP_*
    uint8_t volume;            // default volume 0..64
    int8_t finetune;
    uint8_t panning;
    int8_t relativeNote;
    // Envelopes: up to 12 points of (tick, value).
    int volumePoints;
    uint16_t volumeEnvelope[12][2];
    uint8_t volumeSustain, volumeLoopStart, volumeLoopEnd, volumeType;
    int panningPoints;
    uint16_t panningEnvelope[12][2];
    uint8_t panningSustain, panningLoopStart, panningLoopEnd, panningType;
    uint8_t vibratoType, vibratoSweep, vibratoDepth, vibratoRate;
    uint16_t fadeout;
};

Synth synths[INSTRUMENTS];

// One cycle is 64 frames; relative note 12 and finetune 2 put note A-4 at 440 Hz.
enum { CYCLE = 64 };
const int8_t CYCLE_RELATIVE = 12;
const int8_t CYCLE_FINETUNE = 2;

// Pulse cycle with duty d, free of DC: high 2(1-d), low -2d, scaled by amp.
void AddPulseCycle(std::vector<double>& w, double duty, double amp) {
    int high = static_cast<int>(duty * CYCLE + 0.5);
    for (int i = 0; i < CYCLE; i++) w.push_back(i < high ? amp * 2.0 * (1.0 - duty) : -amp * 2.0 * duty);
}

double Triangle(double cycles) {
    double f = cycles - static_cast<double>(static_cast<long long>(cycles));
    if (f < 0) f += 1.0;
    return f < 0.25 ? 4 * f : f < 0.75 ? 2 - 4 * f : 4 * f - 4;
}

void SetVolumeEnvelope(Synth& s, std::initializer_list<int> points, int sustain, int loopStart, int loopEnd) {
    int n = 0;
    const int* p = points.begin();
    for (size_t i = 0; i + 1 < points.size() && n < 12; i += 2, n++) {
        s.volumeEnvelope[n][0] = static_cast<uint16_t>(p[i]);
        s.volumeEnvelope[n][1] = static_cast<uint16_t>(p[i + 1]);
    }
    s.volumePoints = n;
    s.volumeType = XM_ENVELOPE_ON;
    if (sustain >= 0) { s.volumeType |= XM_ENVELOPE_SUSTAIN; s.volumeSustain = static_cast<uint8_t>(sustain); }
    if (loopStart >= 0) {
        s.volumeType |= XM_ENVELOPE_LOOP;
        s.volumeLoopStart = static_cast<uint8_t>(loopStart);
        s.volumeLoopEnd = static_cast<uint8_t>(loopEnd);
    }
}

void SetPanningLoop(Synth& s, std::initializer_list<int> points, int loopStart, int loopEnd) {
    int n = 0;
    const int* p = points.begin();
    for (size_t i = 0; i + 1 < points.size() && n < 12; i += 2, n++) {
        s.panningEnvelope[n][0] = static_cast<uint16_t>(p[i]);
        s.panningEnvelope[n][1] = static_cast<uint16_t>(p[i + 1]);
    }
    s.panningPoints = n;
    s.panningType = XM_ENVELOPE_ON | XM_ENVELOPE_LOOP;
    s.panningLoopStart = static_cast<uint8_t>(loopStart);
    s.panningLoopEnd = static_cast<uint8_t>(loopEnd);
}

Synth& NewSynth(int number, const char* name, Storage storage, uint8_t volume, uint8_t panning) {
    Synth& s = synths[number - 1];
    s = Synth();
    s.name = name;
    s.storage = storage;
    s.volume = volume;
    s.panning = panning;
    return s;
}

void LoopWhole(Synth& s, uint8_t type) {
    s.loopStart = 0;
    s.loopLength = static_cast<uint32_t>(s.wave.size());
    s.loopType = type;
}

// Fades the last fifth of a one-shot sample to zero, so its end never ticks.
void TaperEnd(Synth& s) {
    size_t n = s.wave.size(), from = n - n / 5;
    for (size_t i = from; i < n; i++) {
        double g = static_cast<double>(n - i) / static_cast<double>(n - from);
        s.wave[i] *= g * g;
    }
}

// Drum rates: relative note 12 plays C-4 at 16726 Hz, 17 at 22327 Hz, 24 at 33452 Hz.
const double RATE_12 = 16726.0, RATE_17 = 22327.0, RATE_24 = 33452.0;

// Lead: 25% pulse with a sustained envelope, fade-out and delayed auto-vibrato.
void BuildLead(Synth& s) {
    AddPulseCycle(s.wave, 0.25, 0.50);
    LoopWhole(s, XM_LOOP_FORWARD);
    s.relativeNote = CYCLE_RELATIVE; s.finetune = CYCLE_FINETUNE;
    SetVolumeEnvelope(s, {0, 8, 1, 64, 6, 52, 24, 44, 34, 0}, 3, -1, -1);
    s.vibratoType = XM_AUTO_VIBRATO_SINE; s.vibratoSweep = 48; s.vibratoDepth = 6; s.vibratoRate = 22;
    s.fadeout = 900;
}

// Square: 50% pulse, slightly hollow counter and harmony voice.
void BuildSquare(Synth& s) {
    AddPulseCycle(s.wave, 0.5, 0.40);
    LoopWhole(s, XM_LOOP_FORWARD);
    s.relativeNote = CYCLE_RELATIVE; s.finetune = CYCLE_FINETUNE;
    SetVolumeEnvelope(s, {0, 0, 2, 58, 8, 46, 30, 38, 40, 0}, 3, -1, -1);
    s.vibratoType = XM_AUTO_VIBRATO_SINE; s.vibratoSweep = 64; s.vibratoDepth = 4; s.vibratoRate = 18;
    s.fadeout = 700;
}

// Pluck: thin 12.5% pulse for the chord arpeggios, decaying at once.
void BuildPluck(Synth& s) {
    AddPulseCycle(s.wave, 0.125, 0.56);
    LoopWhole(s, XM_LOOP_FORWARD);
    s.relativeNote = CYCLE_RELATIVE; s.finetune = CYCLE_FINETUNE;
    SetVolumeEnvelope(s, {0, 64, 3, 44, 9, 28, 24, 16, 60, 6, 120, 0}, -1, -1, -1);
    s.fadeout = 1200;
}

// Triangle bass, 16-bit.
void BuildTriangleBass(Synth& s) {
    for (int i = 0; i < CYCLE; i++) s.wave.push_back(0.62 * Triangle((i + 0.5) / CYCLE));
    LoopWhole(s, XM_LOOP_FORWARD);
    s.relativeNote = CYCLE_RELATIVE; s.finetune = CYCLE_FINETUNE;
    SetVolumeEnvelope(s, {0, 64, 5, 56, 20, 48, 28, 0}, 2, -1, -1);
    s.fadeout = 1500;
}

// Pad: pulse-width sweep over 24 cycles played ping-pong, softened;
// a looping swell and a slow panning drift.
void BuildPad(Synth& s) {
    const int cycles = 24;
    std::vector<double> raw;
    for (int c = 0; c < cycles; c++) {
        double duty = 0.18 + 0.30 * (0.5 - 0.5 * Sine(0.25 + 0.5 * c / (cycles - 1)));
        AddPulseCycle(raw, duty, 0.36);
    }
    // Three passes of a circular 5-tap average take the edges off.
    for (int pass = 0; pass < 3; pass++) {
        std::vector<double> soft(raw.size());
        size_t n = raw.size();
        for (size_t i = 0; i < n; i++) {
            soft[i] = (raw[(i + n - 2) % n] + raw[(i + n - 1) % n] + raw[i] + raw[(i + 1) % n] + raw[(i + 2) % n]) / 5.0;
        }
        raw = soft;
    }
    s.wave = raw;
    LoopWhole(s, XM_LOOP_PING_PONG);
    s.relativeNote = CYCLE_RELATIVE; s.finetune = CYCLE_FINETUNE;
    SetVolumeEnvelope(s, {0, 0, 10, 40, 24, 52, 50, 38, 76, 52, 100, 0}, -1, 2, 4);
    SetPanningLoop(s, {0, 32, 48, 20, 96, 44, 144, 32}, 0, 3);
    s.vibratoType = XM_AUTO_VIBRATO_SINE; s.vibratoSweep = 90; s.vibratoDepth = 3; s.vibratoRate = 10;
    s.fadeout = 500;
}

// Kick: a sine falling from about 160 Hz to 45 Hz with a click, 16-bit.
void BuildKick(Synth& s) {
    double phase = 0, sweep = 1.0, amp = 0.80;
    int n = static_cast<int>(RATE_12 * 0.24);
    for (int i = 0; i < n; i++) {
        double f = 45.0 + 120.0 * sweep;
        double v = amp * Sine(phase);
        if (i < 60) v += 0.25 * Noise() * (60 - i) / 60.0;
        s.wave.push_back(v);
        phase += f / RATE_12;
        sweep *= 0.99925;
        amp *= i < 1200 ? 0.99985 : 0.9982;
    }
    TaperEnd(s);
    s.relativeNote = 12;
}

// Snare: a short 190 Hz body under a longer noise burst, 8-bit.
void BuildSnare(Synth& s) {
    double phase = 0, body = 0.6, hiss = 0.75, low = 0;
    int n = static_cast<int>(RATE_17 * 0.19);
    for (int i = 0; i < n; i++) {
        double nz = Noise();
        low += 0.45 * (nz - low);
        double v = body * Sine(phase) + hiss * (nz - 0.5 * low);
        s.wave.push_back(v > 0.98 ? 0.98 : v < -0.98 ? -0.98 : v);
        phase += (190.0 - 40.0 * i / n) / RATE_17;
        body *= 0.9989;
        hiss *= 0.99965;
    }
    TaperEnd(s);
    s.relativeNote = 17;
}

// Closed hat: differentiated noise, very short, 4-bit packed.
void BuildHat(Synth& s) {
    double prev = 0, amp = 1.0;
    int n = static_cast<int>(RATE_24 * 0.05);
    for (int i = 0; i < n; i++) {
        double nz = Noise();
        s.wave.push_back(amp * 0.5 * (nz - prev));
        prev = nz;
        amp *= 0.9983;
    }
    TaperEnd(s);
    s.relativeNote = 24;
}

// Open hat: the same colour with a longer tail, 4-bit packed.
void BuildOpenHat(Synth& s) {
    double prev = 0, amp = 0.85;
    int n = static_cast<int>(RATE_24 * 0.21);
    for (int i = 0; i < n; i++) {
        double nz = Noise();
        s.wave.push_back(amp * 0.5 * (nz - prev));
        prev = nz;
        amp *= 0.99975;
    }
    TaperEnd(s);
    s.relativeNote = 24;
    SetVolumeEnvelope(s, {0, 64, 8, 40, 16, 0}, -1, -1, -1);
}

// Crash: long bright noise with a shimmer, 4-bit packed.
void BuildCrash(Synth& s) {
    double prev = 0, amp = 0.72, ring = 0;
    int n = static_cast<int>(RATE_17 * 0.72);
    for (int i = 0; i < n; i++) {
        double nz = Noise();
        double v = 0.55 * (nz - prev) + 0.12 * Sine(ring);
        s.wave.push_back(amp * v);
        prev = nz;
        ring += 5400.0 / RATE_17;
        amp *= 0.99982;
    }
    TaperEnd(s);
    s.relativeNote = 17;
}

// Tom: a sine from 170 Hz down to 90 Hz, pitched by the note, 8-bit.
void BuildTom(Synth& s) {
    double phase = 0, sweep = 1.0, amp = 0.9;
    int n = static_cast<int>(RATE_12 * 0.21);
    for (int i = 0; i < n; i++) {
        s.wave.push_back(amp * Sine(phase) + (i < 30 ? 0.1 * Noise() : 0));
        phase += (90.0 + 80.0 * sweep) / RATE_12;
        sweep *= 0.9994;
        amp *= 0.99955;
    }
    TaperEnd(s);
    s.relativeNote = 12;
}

// Clap: three quick noise bursts and a tail, band-limited, 8-bit.
void BuildClap(Synth& s) {
    double low = 0, band = 0;
    int n = static_cast<int>(RATE_17 * 0.18);
    for (int i = 0; i < n; i++) {
        double t = i / RATE_17;
        double env;
        if (t < 0.030) {
            double local = t - 0.010 * static_cast<int>(t / 0.010);
            env = 1.0 - local / 0.010 * 0.7;
        } else {
            env = 0.8;
            for (int k = 0; k < static_cast<int>((t - 0.030) * RATE_17); k += 64) env *= 0.985;
        }
        double nz = Noise();
        low += 0.35 * (nz - low);
        band += 0.5 * (low - band);
        s.wave.push_back(0.95 * env * (low - band) * 2.2);
    }
    TaperEnd(s);
    s.relativeNote = 17;
}

// Bell: triangle with its octave and a touch of the fifth above, 16-bit.
void BuildBell(Synth& s) {
    for (int i = 0; i < CYCLE; i++) {
        double p = (i + 0.5) / CYCLE;
        s.wave.push_back(0.42 * (Triangle(p) + 0.35 * Triangle(2 * p) + 0.12 * Sine(3 * p)));
    }
    LoopWhole(s, XM_LOOP_FORWARD);
    s.relativeNote = CYCLE_RELATIVE; s.finetune = CYCLE_FINETUNE;
    SetVolumeEnvelope(s, {0, 64, 3, 46, 12, 30, 40, 14, 100, 0}, -1, -1, -1);
    s.vibratoType = XM_AUTO_VIBRATO_SINE; s.vibratoSweep = 30; s.vibratoDepth = 3; s.vibratoRate = 16;
    s.fadeout = 600;
}

// Pulse bass: 37.5% pulse for the driving parts.
void BuildPulseBass(Synth& s) {
    AddPulseCycle(s.wave, 0.375, 0.45);
    LoopWhole(s, XM_LOOP_FORWARD);
    s.relativeNote = CYCLE_RELATIVE; s.finetune = CYCLE_FINETUNE;
    SetVolumeEnvelope(s, {0, 64, 3, 50, 8, 38, 20, 32, 26, 0}, 3, -1, -1);
    s.fadeout = 2000;
}

// Riser: looped noise, swept upward by portamento, 4-bit packed.
void BuildRiser(Synth& s) {
    double low = 0;
    for (int i = 0; i < 3000; i++) {
        double nz = Noise();
        low += 0.3 * (nz - low);
        s.wave.push_back(0.8 * (nz - low));
    }
    LoopWhole(s, XM_LOOP_FORWARD);
    s.relativeNote = 0;
}

// The instruments in the order they are built: the noise generator runs on
// from one to the next, so the order fixes their bytes.
struct InstrumentRecipe {
    int number;
    const char* name;
    Storage storage;
    uint8_t volume, panning;
    void (*build)(Synth& s);  // the wave, loop, tuning, envelopes and vibrato
};

const InstrumentRecipe INSTRUMENT_RECIPES[] = {
    {INS_LEAD, "lead pulse", STORE_8BIT, 44, 128, BuildLead},
    {INS_SQUARE, "square", STORE_8BIT, 32, 128, BuildSquare},
    {INS_PLUCK, "pluck pulse", STORE_8BIT, 30, 128, BuildPluck},
    {INS_TRIANGLE_BASS, "triangle bass", STORE_16BIT, 52, 128, BuildTriangleBass},
    {INS_PAD, "pwm pad", STORE_16BIT, 22, 128, BuildPad},
    {INS_KICK, "kick", STORE_16BIT, 60, 128, BuildKick},
    {INS_SNARE, "snare", STORE_8BIT, 46, 128, BuildSnare},
    {INS_HAT, "closed hat", STORE_4BIT, 30, 128, BuildHat},
    {INS_OPEN_HAT, "open hat", STORE_4BIT, 26, 128, BuildOpenHat},
    {INS_CRASH, "crash", STORE_4BIT, 28, 128, BuildCrash},
    {INS_TOM, "tom", STORE_8BIT, 48, 128, BuildTom},
    {INS_CLAP, "clap", STORE_8BIT, 36, 128, BuildClap},
    {INS_BELL, "bell", STORE_16BIT, 40, 128, BuildBell},
    {INS_PULSE_BASS, "pulse bass", STORE_8BIT, 34, 128, BuildPulseBass},
    {INS_RISER, "riser", STORE_4BIT, 20, 64, BuildRiser},
};

void BuildInstruments() {
    for (const InstrumentRecipe& r : INSTRUMENT_RECIPES)
        r.build(NewSynth(r.number, r.name, r.storage, r.volume, r.panning));
}

// ---- Harmony --------------------------------------------------------------------

enum { PC_C = 0, PC_D = 2, PC_E = 4, PC_F = 5, PC_G = 7, PC_A = 9, PC_B = 11 };

struct Chord {
    int root;   // pitch class
    bool minor;
};

const Chord AM = {PC_A, true}, DM = {PC_D, true}, EM_MINOR = {PC_E, true};
const Chord C_MAJ = {PC_C, false}, F_MAJ = {PC_F, false}, G_MAJ = {PC_G, false}, E_MAJ = {PC_E, false};

bool ChordHas(const Chord& c, int note) {
    int pc = ((note % 12) + 12) % 12;
    int third = (c.root + (c.minor ? 3 : 4)) % 12;
    return pc == c.root || pc == third || pc == (c.root + 7) % 12;
}

// Scale step above or below a note in A minor; over E major the seventh is raised.
int ScaleStep(int note, int direction, const Chord& c) {
    bool raised = (c.root == PC_E && !c.minor);
    for (int n = note + direction;; n += direction) {
        int pc = ((n % 12) + 12) % 12;
        bool in = pc == 9 || pc == 11 || pc == 0 || pc == 2 || pc == 4 || pc == 5 || (raised ? pc == 8 : pc == 7);
        if (in) return n;
    }
}

// The highest chord tone at least three semitones below a note.
int ChordToneBelow(int note, const Chord& c) {
    for (int n = note - 3;; n--) {
        if (ChordHas(c, n)) return n;
    }
}

// ---- Timeline ---------------------------------------------------------------------

struct Bar {
    int start;    // timeline row
    int rows;     // 32, or 16 for the half bar before a break
    Chord chord;
};

std::vector<Bar> bars;

enum Section { INTRO, THEME_A, THEME_A2, THEME_B, BRIDGE, RETURN_A, THEME_B2, OUTRO, SECTIONS };
const int sectionPatterns[SECTIONS] = {4, 8, 8, 8, 8, 8, 6, 4};
int sectionFirstBar[SECTIONS + 1];

const int BREAK_PATTERN = 31;  // fourth pattern of the bridge: its second bar is cut short

void BuildTimeline() {
    for (int p = 0; p < PATTERNS; p++) playedRows[p] = ROWS;
    playedRows[BREAK_PATTERN] = 48;
    patternStart[0] = 0;
    for (int p = 0; p < PATTERNS; p++) patternStart[p + 1] = patternStart[p] + playedRows[p];

    const Chord progressionA[8] = {AM, F_MAJ, C_MAJ, G_MAJ, AM, F_MAJ, G_MAJ, E_MAJ};
    const Chord intro[8] = {AM, AM, F_MAJ, F_MAJ, C_MAJ, C_MAJ, G_MAJ, E_MAJ};
    const Chord themeB[16] = {F_MAJ, G_MAJ, EM_MINOR, AM, DM, G_MAJ, C_MAJ, E_MAJ,
                              F_MAJ, G_MAJ, EM_MINOR, AM, DM, E_MAJ, AM, AM};
    const Chord bridge[16] = {F_MAJ, G_MAJ, AM, AM, F_MAJ, G_MAJ, E_MAJ, E_MAJ,
                              DM, EM_MINOR, F_MAJ, G_MAJ, DM, EM_MINOR, F_MAJ, E_MAJ};
    const Chord themeB2[12] = {F_MAJ, G_MAJ, EM_MINOR, AM, DM, G_MAJ, C_MAJ, E_MAJ,
                               F_MAJ, G_MAJ, AM, AM};
    const Chord outro[8] = {AM, F_MAJ, C_MAJ, G_MAJ, DM, F_MAJ, E_MAJ, E_MAJ};

    int row = 0, pattern = 0;
    for (int s = 0; s < SECTIONS; s++) {
        sectionFirstBar[s] = static_cast<int>(bars.size());
        int count = 2 * sectionPatterns[s];
        for (int b = 0; b < count; b++) {
            Chord c;
            switch (s) {
                case INTRO: c = intro[b]; break;
                case THEME_B: c = themeB[b]; break;
                case BRIDGE: c = bridge[b]; break;
                case THEME_B2: c = themeB2[b]; break;
                case OUTRO: c = outro[b]; break;
                default: c = progressionA[b % 8]; break;
            }
            int p = pattern + b / 2;
            int length = (p == BREAK_PATTERN && b % 2 == 1) ? 16 : BAR_ROWS;
            bars.push_back({row, length, c});
            row += length;
        }
        pattern += sectionPatterns[s];
    }
    sectionFirstBar[SECTIONS] = static_cast<int>(bars.size());
}

int TotalRows() { return patternStart[PATTERNS]; }

const Chord& ChordAt(int row) {
    for (size_t i = bars.size(); i-- > 0;) {
        if (bars[i].start <= row) return bars[i].chord;
    }
    return bars[0].chord;
}

// The cell heard at a timeline row, or null past the song's end.
Cell* At(int row, int channel) {
    if (row < 0 || row >= TotalRows()) return nullptr;
    int p = 0;
    while (patternStart[p + 1] <= row) p++;
    return &cells[p][row - patternStart[p]][channel];
}

void Note(int row, int channel, int note, int instrument, int volume) {
    Cell* c = At(row, channel);
    if (!c) return;
    c->note = static_cast<uint8_t>(note < 0 ? XM_NOTE_KEY_OFF : note + 1);
    c->instrument = static_cast<uint8_t>(instrument);
    c->volume = volume >= 0 ? static_cast<uint8_t>(XM_VOLUME_SET + (volume > 64 ? 64 : volume)) : 0;
}

void KeyOff(int row, int channel) {
    Cell* c = At(row, channel);
    if (!c) return;
    c->note = XM_NOTE_KEY_OFF;
    c->instrument = 0;
}

void Effect(int row, int channel, int effect, int parameter) {
    Cell* c = At(row, channel);
    if (!c) return;
    c->effect = static_cast<uint8_t>(effect);
    c->parameter = static_cast<uint8_t>(parameter);
}

// An extended effect Exy: the sub-effect x with its value y.
void ExtendedEffect(int row, int channel, int subEffect, int value) {
    Effect(row, channel, XM_EFFECT_EXTENDED, subEffect << 4 | value);
}

void VolumeColumn(int row, int channel, int value) {
    Cell* c = At(row, channel);
    if (c) c->volume = static_cast<uint8_t>(value);
}

// ---- Melodies -----------------------------------------------------------------------

struct Tone {
    int start;   // rows from the phrase start
    int length;  // rows
    int note;    // 0-based note, -1 rest
    bool slide;  // reach it by tone portamento
};

// Parses "A4:8 C5:4 ^E5:8 r:4 ~:4": note (with # or b), octave, ':' and length in
// rows; r is a rest, ~ holds the previous note longer, ^ slides into the note.
std::vector<Tone> Phrase(const char* text) {
    std::vector<Tone> tones;
    int at = 0;
    const char* p = text;
    while (*p) {
        while (*p == ' ') p++;
        if (!*p) break;
        bool slide = false;
        if (*p == '^') { slide = true; p++; }
        int note = -1;
        bool hold = false;
        if (*p == 'r') {
            p++;
        } else if (*p == '~') {
            hold = true;
            p++;
        } else {
            static const int letters[7] = {PC_A, PC_B, PC_C, PC_D, PC_E, PC_F, PC_G};
            int pc = letters[*p - 'A'];
            p++;
            if (*p == '#') { pc++; p++; }
            if (*p == 'b') { pc--; p++; }
            int octave = *p - '0';
            p++;
            note = octave * 12 + pc;
        }
        int length = 0;
        if (*p == ':') {
            p++;
            while (*p >= '0' && *p <= '9') length = length * 10 + (*p++ - '0');
        }
        if (hold && !tones.empty()) {
            tones.back().length += length;
        } else {
            tones.push_back({at, length, note, slide});
        }
        at += length;
    }
    return tones;
}

int PhraseLength(const std::vector<Tone>& tones) {
    return tones.empty() ? 0 : tones.back().start + tones.back().length;
}

// Intro: the bell foreshadows theme A's opening over Am Am F F C C G E, then a pickup.
const char* INTRO_BELL =
    "r:16 A4:4 C5:4 E5:8 "
    "E5:24 r:8 "
    "r:16 A4:4 C5:4 F5:8 "
    "F5:24 r:8 "
    "r:16 G4:4 C5:4 E5:8 "
    "G5:24 r:8 "
    "D5:16 B4:16 "
    "G#4:16 E5:4 G#5:4 B5:4 D6:4";
// Theme A: eight bars over Am F C G Am F G E, then an answer over the same chords.
const char* THEME_A_1 =
    "A4:4 C5:4 E5:8 D5:4 C5:4 D5:4 E5:4 "
    "F5:12 E5:4 C5:8 A4:8 "
    "G4:4 C5:4 E5:8 G5:8 E5:4 C5:4 "
    "D5:12 B4:4 G4:8 r:8 "
    "A4:4 C5:4 E5:8 A5:8 G5:4 E5:4 "
    "F5:8 A5:8 G5:4 F5:4 E5:4 D5:4 "
    "D5:8 G5:8 F5:4 E5:4 D5:4 B4:4 "
    "E5:16 D5:4 C5:4 B4:8";
const char* THEME_A_2 =
    "E5:4 A5:4 C6:8 B5:4 A5:4 G5:4 E5:4 "
    "F5:8 C6:8 A5:12 F5:4 "
    "G5:4 E5:4 C5:8 E5:4 G5:4 C6:8 "
    "B5:12 A5:4 G5:8 D5:8 "
    "E5:8 C5:4 E5:4 A5:8 E5:8 "
    "F5:4 E5:4 F5:4 A5:4 C6:8 A5:8 "
    "B5:4 A5:4 G5:4 F5:4 E5:4 D5:4 B4:4 D5:4 "
    "E5:8 G#5:8 B5:12 r:4";
// Counter line for theme A, quarter notes in the middle register.
const char* COUNTER_A =
    "E4:8 A4:8 C5:8 E5:8 "
    "A4:16 F4:8 A4:8 "
    "G4:8 C5:8 E5:8 D5:8 "
    "D5:16 B4:8 G4:8 "
    "A4:8 E4:8 A4:8 C5:8 "
    "C5:16 A4:8 F4:8 "
    "G4:8 B4:8 D5:8 B4:8 "
    "G#4:8 B4:8 E5:8 D5:8";
// Theme B: longer notes, slides and vibrato, over F G Em Am Dm G C E / F G Em Am Dm E Am Am.
const char* THEME_B_1 =
    "A5:20 G5:4 F5:4 G5:4 "
    "D5:8 ^G5:16 F5:4 G5:4 "
    "E5:24 D5:4 E5:4 "
    "C5:8 E5:8 A5:16 "
    "F5:16 E5:4 D5:4 F5:8 "
    "B5:16 A5:8 G5:8 "
    "C6:8 G5:8 E5:8 G5:8 "
    "E5:8 ^G#5:16 B5:8";
const char* THEME_B_2 =
    "A5:16 C6:8 A5:8 "
    "B5:16 G5:8 D5:8 "
    "E5:12 G5:4 ^B5:16 "
    "A5:24 E5:8 "
    "F5:8 A5:8 ^D6:16 "
    "B5:8 G#5:8 E5:16 "
    "A5:32 "
    "A5:8 r:24";
// Counter line for theme B: the bell, arpeggiating upward.
const char* COUNTER_B =
    "C5:8 F5:8 A4:8 C5:8 "
    "B4:8 D5:8 G4:8 B4:8 "
    "G4:8 B4:8 E5:8 B4:8 "
    "A4:8 C5:8 E5:8 C5:8 "
    "A4:8 D5:8 F5:8 D5:8 "
    "G4:8 B4:8 D5:8 F5:8 "
    "E5:8 C5:8 G4:8 C5:8 "
    "B4:8 G#4:8 E4:8 G#4:8";
// Counter line for theme B's answer, over F G Em Am Dm E Am Am.
const char* COUNTER_B_2 =
    "C5:8 F5:8 A4:8 C5:8 "
    "B4:8 D5:8 G4:8 B4:8 "
    "G4:8 B4:8 E5:8 B4:8 "
    "A4:8 C5:8 E5:8 C5:8 "
    "A4:8 D5:8 F5:8 D5:8 "
    "G#4:8 B4:8 E5:8 B4:8 "
    "A4:8 C5:8 E5:8 A5:8 "
    "E5:16 r:16";
// Counter line for the reprise's last four bars, F G Am Am.
const char* COUNTER_B2_END =
    "C5:8 F5:8 A4:8 C5:8 "
    "B4:8 D5:8 G4:8 B4:8 "
    "A4:8 C5:8 E5:8 C5:8 "
    "A4:16 r:16";
// Bridge, first half: the bell calls and the lead's echo answers.
const char* BRIDGE_CALL =
    "r:8 A4:4 C5:4 F5:8 E5:8 "
    "D5:24 r:8 "
    "r:8 C5:4 E5:4 A5:8 G5:8 "
    "E5:24 r:8 "
    "r:8 F5:4 A5:4 C6:8 A5:8 "
    "B5:24 r:8 "
    "G#5:8 B5:8 E6:8 r:8 "
    "E5:4 r:12";
// Bridge, second half: the lead returns over Dm Em F G Dm Em F E.
const char* BRIDGE_LEAD =
    "D5:8 F5:8 A5:16 "
    "G5:8 E5:8 B4:16 "
    "C5:8 F5:8 A5:8 C6:8 "
    "B5:16 ^D6:16 "
    "A5:8 F5:8 D5:8 F5:8 "
    "G5:8 B5:8 E6:16 "
    "C6:16 A5:16 "
    "G#5:8 B5:8 D6:8 B5:8";
// Theme B reprise, last four bars: F G Am Am.
const char* THEME_B2_END =
    "A5:16 C6:16 "
    "B5:16 ^D6:16 "
    "C6:8 B5:8 A5:16 "
    "A5:24 r:8";
// Outro: the bell recalls theme A's opening over Am F C G Dm F E E.
const char* OUTRO_BELL =
    "A4:4 C5:4 E5:8 D5:4 C5:4 D5:4 E5:4 "
    "F5:12 E5:4 C5:8 A4:8 "
    "G4:4 C5:4 E5:8 G5:8 E5:4 C5:4 "
    "D5:12 B4:4 G4:8 r:8 "
    "F5:8 D5:8 A4:8 D5:8 "
    "C5:8 F5:8 A5:16 "
    "G#5:16 B5:16 "
    "E5:8 r:24";

// A variation: every third quarter note becomes the note, its upper neighbour and
// the note again (an eighth and two sixteenths).
std::vector<Tone> Ornament(const std::vector<Tone>& tones, int phraseStart) {
    std::vector<Tone> out;
    for (size_t i = 0; i < tones.size(); i++) {
        const Tone& t = tones[i];
        if (t.note >= 0 && t.length == 8 && !t.slide && (i % 3 == 1)) {
            const Chord& c = ChordAt(phraseStart + t.start);
            out.push_back({t.start, 4, t.note, false});
            out.push_back({t.start + 4, 2, ScaleStep(t.note, 1, c), false});
            out.push_back({t.start + 6, 2, t.note, false});
        } else {
            out.push_back(t);
        }
    }
    return out;
}

struct Voicing {
    int instrument;
    int volume;
    int tonePortaSpeed;   // 3xx speed for slides
    int vibratoFrom;      // rows into a note before vibrato starts, 0: none
    int vibratoParameter;
    int minVibratoLength; // shortest note that gets vibrato
    int pan;              // -1: the sample's own
};

// Writes tones from a timeline row. Notes end by key-off at rests; slides keep
// the running voice (no instrument byte); long notes get vibrato after a while.
void Play(int channel, int at, const std::vector<Tone>& tones, const Voicing& v) {
    for (size_t i = 0; i < tones.size(); i++) {
        const Tone& t = tones[i];
        int row = at + t.start;
        if (t.note < 0) {
            if (i > 0 && tones[i - 1].note >= 0) KeyOff(row, channel);
            continue;
        }
        if (t.slide && i > 0 && tones[i - 1].note >= 0) {
            Note(row, channel, t.note, 0, -1);
            Effect(row, channel, XM_EFFECT_TONE_PORTA, v.tonePortaSpeed);
            for (int r = 1; r < 6 && r < t.length; r++) Effect(row + r, channel, XM_EFFECT_TONE_PORTA, 0);
        } else {
            Note(row, channel, t.note, v.instrument, v.volume);
            if (v.pan >= 0) Effect(row, channel, XM_EFFECT_SET_PANNING, v.pan);
        }
        if (v.vibratoFrom > 0 && t.length >= v.minVibratoLength) {
            for (int r = v.vibratoFrom; r < t.length; r++) {
                Effect(row + r, channel, XM_EFFECT_VIBRATO, r == v.vibratoFrom ? v.vibratoParameter : 0);
            }
        }
    }
}

// Lead echo: the same line six rows (a dotted eighth) later, softer, off to one side.
void Echo(int channel, int at, const std::vector<Tone>& tones, int volume, int pan) {
    std::vector<Tone> shifted;
    for (const Tone& t : tones) {
        Tone s = t;
        s.slide = false;
        shifted.push_back(s);
    }
    Voicing v = {INS_LEAD, volume, 0, 0, 0, 0, pan};
    Play(channel, at + 6, shifted, v);
}

// Harmony a chord tone below each note of a line.
void Harmony(int channel, int at, const std::vector<Tone>& tones, int instrument, int volume, int pan) {
    std::vector<Tone> below;
    for (const Tone& t : tones) {
        Tone h = t;
        h.slide = false;
        if (t.note >= 0) h.note = ChordToneBelow(t.note, ChordAt(at + t.start));
        below.push_back(h);
    }
    Voicing v = {instrument, volume, 0, 0, 0, 0, pan};
    Play(channel, at, below, v);
}

// ---- Accompaniment ----------------------------------------------------------------------

int BassRoot(const Chord& c) {
    return 24 + (c.root < PC_E ? c.root + 12 : c.root);  // E-2 .. D#3
}

int ArpRoot(const Chord& c) { return 48 + c.root; }  // C-4 .. B-4

enum BassStyle { BASS_HOLD, BASS_DRIVE, BASS_WALK, BASS_PULSE };

void BassBar(const Bar& bar, BassStyle style, int volume, bool slideToNext, const Bar* next) {
    int root = BassRoot(bar.chord);
    int fifth = root + 7;
    switch (style) {
        case BASS_HOLD:
            Note(bar.start, CH_BASS, root, INS_TRIANGLE_BASS, volume);
            Note(bar.start + 16, CH_BASS, root, INS_TRIANGLE_BASS, volume - 8);
            KeyOff(bar.start + bar.rows - 2, CH_BASS);
            break;
        case BASS_DRIVE:
            // Eighths, root and octave, each cut short for bounce.
            for (int r = 0; r < bar.rows; r += 4) {
                int n = (r % 8 == 4) ? root + 12 : root;
                Note(bar.start + r, CH_BASS, n, INS_TRIANGLE_BASS, r % 8 == 0 ? volume : volume - 10);
                ExtendedEffect(bar.start + r + 2, CH_BASS, XM_EXTENDED_NOTE_CUT, 1);
            }
            break;
        case BASS_WALK: {
            const int steps[4] = {root, fifth, root + 12, fifth};
            for (int q = 0; q < bar.rows / 8; q++) Note(bar.start + 8 * q, CH_BASS, steps[q], INS_TRIANGLE_BASS, volume - (q % 2) * 6);
            break;
        }
        case BASS_PULSE:
            // Sixteenths on the pulse bass, accents on the beats.
            for (int r = 0; r < bar.rows; r += 2) {
                int n = (r % 16 == 12) ? fifth : root;
                Note(bar.start + r, CH_BASS, n, INS_PULSE_BASS, r % 8 == 0 ? volume : volume - 14);
                ExtendedEffect(bar.start + r + 1, CH_BASS, XM_EXTENDED_NOTE_CUT, 2);
            }
            break;
    }
    if (slideToNext && next) {
        // The last eighth glides into the next bar's root.
        int row = bar.start + bar.rows - 4;
        Cell* c = At(row, CH_BASS);
        if (c) { c->note = 0; c->instrument = 0; c->volume = 0; c->effect = 0; c->parameter = 0; }
        // The instrument byte restores the volume a note cut took; the voice keeps running.
        Note(row, CH_BASS, BassRoot(next->chord) + (style == BASS_DRIVE ? 12 : 0), INS_TRIANGLE_BASS, volume - 6);
        Effect(row, CH_BASS, XM_EFFECT_TONE_PORTA, 0x0C);
        for (int r = 1; r < 4; r++) {
            Cell* d = At(row + r, CH_BASS);
            if (d) *d = Cell();
            Effect(row + r, CH_BASS, XM_EFFECT_TONE_PORTA, 0);
        }
    }
}

// Chord arpeggio by effect 0xy: eighth notes on the pluck, cut short when driving.
void ArpBar(const Bar& bar, int channel, int volume, bool staccato, int octaveShift) {
    int param = bar.chord.minor ? 0x37 : 0x47;
    int root = ArpRoot(bar.chord) + 12 * octaveShift;
    for (int r = 0; r < bar.rows; r += 4) {
        Note(bar.start + r, channel, root, INS_PLUCK, r % 8 == 0 ? volume : volume - 6);
        int held = staccato ? 2 : 4;
        for (int k = 0; k < held; k++) Effect(bar.start + r + k, channel, XM_EFFECT_ARPEGGIO, param);
        if (staccato) ExtendedEffect(bar.start + r + 2, channel, XM_EXTENDED_NOTE_CUT, 1);
    }
}

// Broken chord in sixteenths, climbing through root, third, fifth and octave.
void BrokenChordBar(const Bar& bar, int channel, int volume) {
    int root = 60 + bar.chord.root;
    if (root > 67) root -= 12;
    const int steps[4] = {0, bar.chord.minor ? 3 : 4, 7, 12};
    for (int r = 0; r < bar.rows; r += 2) {
        int k = (r / 2) % 8;
        int n = root + steps[k < 4 ? k : 7 - k];
        Note(bar.start + r, channel, n, INS_PLUCK, (r % 8 == 0) ? volume : volume - 8);
    }
}

int padVoices[3] = {57, 60, 64};  // the previous pad chord, for voice leading
bool padFresh = true;             // retrigger every voice at the next pad bar

// Three pad voices, each moved the least to a tone of the new chord.
void PadBar(const Bar& bar, int volume, bool fadeOut) {
    int tones[3] = {bar.chord.root, (bar.chord.root + (bar.chord.minor ? 3 : 4)) % 12, (bar.chord.root + 7) % 12};
    int best[3] = {0, 0, 0};
    int bestCost = 1 << 30;
    // Try every assignment of the chord's pitch classes to the three voices.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int o = 0; o < 6; o++) {
        int pick[3];
        int cost = 0;
        for (int v = 0; v < 3; v++) {
            int pc = tones[orders[o][v]];
            int candidate = -1, distance = 1 << 30;
            for (int n = 45; n <= 67; n++) {
                if (n % 12 != pc) continue;
                int d = n > padVoices[v] ? n - padVoices[v] : padVoices[v] - n;
                if (d < distance) { distance = d; candidate = n; }
            }
            pick[v] = candidate;
            cost += distance;
        }
        if (pick[0] >= pick[1] || pick[1] >= pick[2]) cost += 100;  // keep the voices in order
        if (cost < bestCost) { bestCost = cost; for (int v = 0; v < 3; v++) best[v] = pick[v]; }
    }
    const int channels[3] = {CH_PAD1, CH_PAD2, CH_PAD3};
    const int pans[3] = {72, 128, 184};
    for (int v = 0; v < 3; v++) {
        // A voice that keeps its note is not struck again: its swell runs on.
        bool same = best[v] == padVoices[v] && !padFresh;
        padVoices[v] = best[v];
        if (!same) {
            Note(bar.start, channels[v], best[v], INS_PAD, volume);
            Effect(bar.start, channels[v], XM_EFFECT_SET_PANNING, pans[v]);
        }
        if (fadeOut) {
            for (int r = 8; r < bar.rows; r++)
                Effect(bar.start + r, channels[v], XM_EFFECT_VOLUME_SLIDE, r == 8 ? 0x01 : 0);
        }
    }
    padFresh = false;
}

// ---- Drums ------------------------------------------------------------------------------

enum DrumStyle { DRUMS_NONE, DRUMS_HATS, DRUMS_FOUR, DRUMS_FULL, DRUMS_BUSY, DRUMS_HALF, DRUMS_DISCO };

void Kick(int row, int volume) { Note(row, CH_KICK, 48, INS_KICK, volume); }
void Snare(int row, int volume) { Note(row, CH_SNARE, 48, INS_SNARE, volume); }

void Hat(int row, int volume, int pan) {
    Note(row, CH_HAT, 48, INS_HAT, volume);
    Effect(row, CH_HAT, XM_EFFECT_SET_PANNING, pan);
}

void DrumBar(const Bar& bar, DrumStyle style, bool clap, bool alternate) {
    int s = bar.start;
    switch (style) {
        case DRUMS_NONE:
            break;
        case DRUMS_HATS:
            for (int r = 0; r < bar.rows; r += 8) Hat(s + r, 30, 150);
            break;
        case DRUMS_FOUR:
            for (int r = 0; r < bar.rows; r += 8) Kick(s + r, 52);
            for (int r = 4; r < bar.rows; r += 8) Hat(s + r, 40, 150);
            break;
        case DRUMS_FULL:
        case DRUMS_BUSY:
            Kick(s, 60);
            Kick(s + 12, 50);
            Kick(s + 16, 58);
            if (alternate) Kick(s + 22, 44);
            Snare(s + 8, 50);
            Snare(s + 24, 50);
            if (clap) {
                Note(s + 8, CH_PERC, 48, INS_CLAP, 34);
                Note(s + 24, CH_PERC, 48, INS_CLAP, 34);
            }
            for (int r = 0; r < bar.rows; r += 4) {
                if (alternate && r == 28) {
                    Note(s + r, CH_HAT, 48, INS_OPEN_HAT, 40);
                    Effect(s + r, CH_HAT, XM_EFFECT_SET_PANNING, 170);
                } else {
                    Hat(s + r, r % 8 == 0 ? 44 : 34, r % 8 == 0 ? 150 : 110);
                }
            }
            if (style == DRUMS_BUSY) {
                // Off-beat sixteenths, pushed late by a tick for a little swing.
                for (int r = 2; r < bar.rows; r += 4) {
                    Hat(s + r, 24, 96);
                    ExtendedEffect(s + r, CH_HAT, XM_EXTENDED_NOTE_DELAY, 1);
                }
                Snare(s + 30, 18);  // ghost note before the next bar
            }
            break;
        case DRUMS_DISCO:
            // Kick on every beat, open hats between, snare and clap on two and four.
            for (int r = 0; r < bar.rows; r += 8) {
                Kick(s + r, r == 0 ? 58 : 52);
                Note(s + r + 4, CH_HAT, 48, INS_OPEN_HAT, r == 24 && alternate ? 40 : 30);
                Effect(s + r + 4, CH_HAT, XM_EFFECT_SET_PANNING, 170);
                Hat(s + r + 2, 20, 100);
                Hat(s + r + 6, 20, 100);
            }
            Snare(s + 8, 46);
            Snare(s + 24, 48);
            if (clap) {
                Note(s + 8, CH_PERC, 48, INS_CLAP, 32);
                Note(s + 24, CH_PERC, 48, INS_CLAP, 32);
            }
            if (alternate) Snare(s + 29, 16);
            break;
        case DRUMS_HALF:
            Kick(s, 56);
            if (bar.rows > 16) {
                Note(s + 16, CH_PERC, 48, INS_CLAP, 36);
                Kick(s + 28, 36);
            }
            for (int r = 0; r < bar.rows; r += 8) Hat(s + r + 4, 30, 140);
            break;
    }
}

// Fill over the bar's last two beats. Variant 0: snare sixteenths, then falling
// toms; variant 1: kicks on three, a snare run that tightens to 32nds and swells.
void FillBar(const Bar& bar, int variant) {
    int s = bar.start;
    if (variant == 1) {
        for (int r = 16; r < bar.rows; r++) {
            const int channels[3] = {CH_SNARE, CH_HAT, CH_KICK};
            for (int ch : channels) { Cell* c = At(s + r, ch); if (c) *c = Cell(); }
        }
        Kick(s + 16, 58);
        Kick(s + 20, 50);
        Hat(s + 16, 36, 150);
        for (int r = 18; r < 24; r += 2) Snare(s + r, 30 + 2 * (r - 18));
        for (int r = 24; r < bar.rows; r++) Snare(s + r, 36 + 3 * (r - 24));
        Note(s + 28, CH_PERC, 47, INS_TOM, 44);
        Note(s + 30, CH_PERC, 43, INS_TOM, 50);
        return;
    }
    for (int r = 16; r < bar.rows; r++) {
        Cell* c = At(s + r, CH_SNARE);
        if (c) *c = Cell();
        Cell* h = At(s + r, CH_HAT);
        if (h) *h = Cell();
    }
    Snare(s + 16, 40);
    Snare(s + 18, 44);
    Snare(s + 20, 48);
    Snare(s + 22, 52);
    const int toms[3] = {55, 50, 45};
    for (int k = 0; k < 3; k++) {
        int row = s + 24 + 2 * k;
        Note(row, CH_PERC, toms[k], INS_TOM, 50);
        Effect(row + 1, CH_PERC, XM_EFFECT_PORTA_DOWN, 0x06);
    }
    Note(s + 30, CH_PERC, 43, INS_TOM, 54);
    Effect(s + 31, CH_PERC, XM_EFFECT_PORTA_DOWN, 0x08);
}

// Snare roll that tightens from eighths to 32nds and swells to the next downbeat.
void RollBar(const Bar& bar, int from, int to) {
    int s = bar.start;
    for (int r = 0; r < bar.rows; r++) {
        Cell* c = At(s + r, CH_SNARE);
        if (c) *c = Cell();
    }
    for (int r = 0; r < bar.rows;) {
        int v = from + (to - from) * r / bar.rows;
        Snare(s + r, v);
        r += r < 16 ? 4 : r < 24 ? 2 : 1;
    }
}

void Crash(int row, int volume) {
    Note(row, CH_CRASH, 48, INS_CRASH, volume);
    Effect(row, CH_CRASH, XM_EFFECT_SET_PANNING, 176);
}

// Noise riser over the given rows: portamento up, volume rising, panning drifting right.
void Riser(int from, int rows) {
    Note(from, CH_FX, 36, INS_RISER, 3);
    Effect(from, CH_FX, XM_EFFECT_SET_PANNING, 40);
    for (int r = 1; r < rows; r++) {
        Effect(from + r, CH_FX, XM_EFFECT_PORTA_UP, r == 1 ? 0x03 : 0);
        if (r % 4 == 0) VolumeColumn(from + r, CH_FX, XM_VOLUME_SET + 3 + 22 * r / rows);
        else VolumeColumn(from + r, CH_FX, XM_VOLUME_PANNING_SLIDE_RIGHT | 1);  // panning slides right every tick
    }
    Effect(from + rows - 1, CH_FX, XM_EFFECT_PANNING_SLIDE, 0x40);
    Note(from + rows, CH_FX, -1, 0, -1);  // key-off: without an envelope the riser stops at once
}

// ---- The arrangement ------------------------------------------------------------------------

const Bar& BarOf(int section, int index) { return bars[sectionFirstBar[section] + index]; }
int SectionBars(int section) { return sectionFirstBar[section + 1] - sectionFirstBar[section]; }

// Vibrato depths (4xy's y) as the player scales them: y 1 swings a note by about
// +-12 cents, y 2 by +-25, within a singer's or a violin's +-20..50. The lead
// sings at y 2 (with its auto-vibrato on top); the counter bell stays under it at
// y 1; the bell's call over the bridge's stop gets y 2.
const Voicing LEAD = {INS_LEAD, 54, 0x08, 8, 0x62, 12, -1};
const Voicing LEAD_B = {INS_LEAD, 54, 0x06, 6, 0x52, 12, -1};
const Voicing COUNTER_SQUARE = {INS_SQUARE, 30, 0, 0, 0, 0, 92};
const Voicing COUNTER_BELL = {INS_BELL, 38, 0, 10, 0x41, 16, 164};
const Voicing BELL_CALL = {INS_BELL, 46, 0, 10, 0x42, 16, -1};

void ArrangeIntro() {
    for (int b = 0; b < SectionBars(INTRO); b++) {
        const Bar& bar = BarOf(INTRO, b);
        PadBar(bar, 18 + 2 * b, false);
        // The arpeggio swells in over the first two bars.
        ArpBar(bar, CH_ARP, b < 2 ? 18 + 8 * b : 34, b >= 4, 0);
        if (b >= 2) BassBar(bar, b < 6 ? BASS_HOLD : BASS_DRIVE, 48, false, nullptr);
        DrumBar(bar, b < 2 ? DRUMS_NONE : b < 4 ? DRUMS_HATS : DRUMS_FOUR, false, false);
    }
    RollBar(BarOf(INTRO, 7), 18, 56);
    Riser(BarOf(INTRO, 6).start, 64);
    Voicing bell = COUNTER_BELL;
    bell.volume = 40;
    bell.pan = 150;
    Play(CH_COUNTER, BarOf(INTRO, 0).start, Phrase(INTRO_BELL), bell);
}

void ArrangeThemeA(int section, bool variation, bool full) {
    const Bar& first = BarOf(section, 0);
    std::vector<Tone> a1 = Phrase(THEME_A_1), a2 = Phrase(THEME_A_2);
    int half = first.start + PhraseLength(a1);
    if (variation) {
        a1 = Ornament(a1, first.start);
        a2 = Ornament(a2, half);
    }
    Play(CH_LEAD, first.start, a1, LEAD);
    Play(CH_LEAD, half, a2, LEAD);
    Echo(CH_ECHO, first.start, a1, 18, 200);
    Echo(CH_ECHO, half, a2, 18, 56);
    if (variation || full) {
        std::vector<Tone> counter = Phrase(COUNTER_A);
        Play(CH_COUNTER, first.start, counter, COUNTER_SQUARE);
        Play(CH_COUNTER, half, counter, full ? COUNTER_BELL : COUNTER_SQUARE);
        Harmony(CH_HARMONY, half, a2, INS_SQUARE, 24, 170);
    }
    if (full) {
        // The climax: the bell doubles the first phrase an octave up.
        std::vector<Tone> octave = a1;
        for (Tone& t : octave) if (t.note >= 0) t.note += 12;
        Voicing doubling = {INS_BELL, 24, 0, 0, 0, 0, 84};
        Play(CH_HARMONY, first.start, octave, doubling);
    }
    for (int b = 0; b < SectionBars(section); b++) {
        const Bar& bar = BarOf(section, b);
        const Bar* next = b + 1 < SectionBars(section) ? &BarOf(section, b + 1) : nullptr;
        PadBar(bar, full ? 20 : 18, false);
        ArpBar(bar, CH_ARP, 34, b % 4 != 3, 0);
        if (full) BrokenChordBar(bar, CH_ARP2, 26);
        BassBar(bar, (full && b % 2 == 1) ? BASS_PULSE : BASS_DRIVE, 50, b % 4 == 3, next);
        DrumBar(bar, variation || full ? DRUMS_BUSY : DRUMS_FULL, full, b % 2 == 1);
        if (b % 8 == 7) FillBar(bar, b / 8);
        if (b % 8 == 0) Crash(bar.start, b == 0 ? 46 : 38);
    }
}

void ArrangeThemeB(int section, bool reprise) {
    const Bar& first = BarOf(section, 0);
    std::vector<Tone> b1 = Phrase(THEME_B_1);
    std::vector<Tone> b2 = Phrase(reprise ? THEME_B2_END : THEME_B_2);
    int half = first.start + PhraseLength(b1);
    Play(CH_LEAD, first.start, b1, LEAD_B);
    Play(CH_LEAD, half, b2, LEAD_B);
    Echo(CH_ECHO, first.start, b1, 16, 190);
    Echo(CH_ECHO, half, b2, 16, 66);
    std::vector<Tone> counter = Phrase(COUNTER_B);
    Play(CH_COUNTER, first.start, counter, COUNTER_BELL);
    if (reprise) {
        Play(CH_COUNTER, half, Phrase(COUNTER_B2_END), COUNTER_BELL);
        Harmony(CH_HARMONY, first.start, b1, INS_SQUARE, 22, 90);
        Harmony(CH_HARMONY, half, b2, INS_SQUARE, 22, 90);
    } else {
        Play(CH_COUNTER, half, Phrase(COUNTER_B_2), COUNTER_SQUARE);
    }
    for (int b = 0; b < SectionBars(section); b++) {
        const Bar& bar = BarOf(section, b);
        const Bar* next = b + 1 < SectionBars(section) ? &BarOf(section, b + 1) : nullptr;
        bool last = b + 1 == SectionBars(section);
        PadBar(bar, 20, last && !reprise);
        if (reprise) BrokenChordBar(bar, CH_ARP2, 24);
        ArpBar(bar, CH_ARP, 28, false, 0);
        BassBar(bar, BASS_WALK, 50, b % 4 == 3 && next, next);
        DrumBar(bar, DRUMS_DISCO, true, b % 2 == 1);
        if (b % 8 == 7) FillBar(bar, 1 - b / 8);
        if (b % 8 == 0) Crash(bar.start, 34);
    }
    if (!reprise) {
        // The section ends by dropping the bass an octave into the bridge.
        const Bar& last = BarOf(section, SectionBars(section) - 1);
        Cell* c = At(last.start + 24, CH_BASS);
        if (c) *c = Cell();
        Note(last.start + 24, CH_BASS, BassRoot(last.chord) + 12, INS_TRIANGLE_BASS, 50);
        for (int r = 25; r < 32; r++) Effect(last.start + r, CH_BASS, XM_EFFECT_PORTA_DOWN, r == 25 ? 0x0A : 0);
        // And the lead's last note fades.
        for (int r = 2; r < 8; r++) Effect(last.start + r, CH_LEAD, XM_EFFECT_VOLUME_SLIDE, 0x02);
    }
}

void ArrangeBridge() {
    const Bar& first = BarOf(BRIDGE, 0);
    ExtendedEffect(first.start, CH_ARP, XM_EXTENDED_NOTE_CUT, 1);  // the arpeggio rests until the build
    std::vector<Tone> call = Phrase(BRIDGE_CALL);
    Play(CH_COUNTER, first.start, call, BELL_CALL);
    // The answer: the lead echoes each call a dotted eighth later, soft, to the right.
    std::vector<Tone> answer;
    for (const Tone& t : call) {
        Tone a = t;
        answer.push_back(a);
    }
    Voicing soft = {INS_LEAD, 18, 0, 0, 0, 0, 200};
    Play(CH_ECHO, first.start + 6, answer, soft);
    const Bar& build = BarOf(BRIDGE, 8);
    std::vector<Tone> lead = Phrase(BRIDGE_LEAD);
    Play(CH_LEAD, build.start, lead, LEAD_B);
    Echo(CH_ECHO, build.start, lead, 16, 190);
    Harmony(CH_HARMONY, build.start, std::vector<Tone>(lead.begin() + 12, lead.end()), INS_SQUARE, 20, 80);
    for (int b = 0; b < SectionBars(BRIDGE); b++) {
        const Bar& bar = BarOf(BRIDGE, b);
        bool building = b >= 8;
        PadBar(bar, building ? 20 : 24, false);
        if (building) {
            ArpBar(bar, CH_ARP, 22 + 2 * (b - 8), true, 0);
            BassBar(bar, b >= 12 ? BASS_PULSE : BASS_DRIVE, 48, false, nullptr);
            DrumBar(bar, b >= 12 ? DRUMS_FULL : DRUMS_FOUR, false, b % 2 == 1);
        } else if (bar.rows == BAR_ROWS) {
            BassBar(bar, BASS_HOLD, 46, false, nullptr);
            DrumBar(bar, DRUMS_HALF, false, false);
        }
        // Slow pan sweeps on the middle pad voice through the quiet half.
        if (!building) {
            for (int r = 8; r < bar.rows; r += 8)
                Effect(bar.start + r, CH_PAD2, XM_EFFECT_PANNING_SLIDE, b % 2 ? 0x02 : 0x20);
        }
    }
    // Stop time: the half bar before the break is one cut hit, then a tom pickup.
    const Bar& stop = BarOf(BRIDGE, 7);
    const int stopChannels[6] = {CH_PAD1, CH_PAD2, CH_PAD3, CH_BASS, CH_KICK, CH_CRASH};
    for (int ch : stopChannels) {
        Cell* c = At(stop.start, ch);
        if (c) *c = Cell();
    }
    for (int v = 0; v < 3; v++) {
        Note(stop.start, CH_PAD1 + v, padVoices[v], INS_PAD, 28);
        ExtendedEffect(stop.start + 6, CH_PAD1 + v, XM_EXTENDED_NOTE_CUT, 2);
    }
    Note(stop.start, CH_BASS, BassRoot(stop.chord), INS_TRIANGLE_BASS, 56);
    ExtendedEffect(stop.start + 6, CH_BASS, XM_EXTENDED_NOTE_CUT, 2);
    Kick(stop.start, 60);
    Crash(stop.start, 36);
    Note(stop.start + 8, CH_PERC, 52, INS_TOM, 40);
    Note(stop.start + 10, CH_PERC, 48, INS_TOM, 44);
    Note(stop.start + 12, CH_PERC, 45, INS_TOM, 48);
    Note(stop.start + 14, CH_PERC, 52, INS_TOM, 36);
    ExtendedEffect(stop.start + 14, CH_PERC, XM_EXTENDED_NOTE_DELAY, 2);  // a flam: the last tom lands two ticks late
    Effect(stop.start + stop.rows - 1, CH_PAD1, XM_EFFECT_PATTERN_BREAK, 0x00);
    // Crash and drive return with the build; a riser and a roll lead into the return.
    Crash(build.start, 34);
    RollBar(BarOf(BRIDGE, 15), 20, 60);
    Riser(BarOf(BRIDGE, 14).start, 64);
}

void ArrangeOutro() {
    const Bar& first = BarOf(OUTRO, 0);
    ExtendedEffect(first.start, CH_ARP2, XM_EXTENDED_NOTE_CUT, 1);
    ExtendedEffect(first.start, CH_HARMONY, XM_EXTENDED_NOTE_CUT, 1);
    Play(CH_COUNTER, first.start, Phrase(OUTRO_BELL), BELL_CALL);
    Voicing soft = {INS_LEAD, 16, 0, 0, 0, 0, 190};
    std::vector<Tone> echo = Phrase(OUTRO_BELL);
    Play(CH_ECHO, first.start + 6, echo, soft);
    for (int b = 0; b < SectionBars(OUTRO); b++) {
        const Bar& bar = BarOf(OUTRO, b);
        PadBar(bar, 22, false);
        ArpBar(bar, CH_ARP, 32, b % 2 == 1, 0);
        BassBar(bar, b < 4 ? BASS_DRIVE : BASS_WALK, 48, false, nullptr);
        DrumBar(bar, b < 6 ? DRUMS_FULL : DRUMS_FOUR, false, b % 2 == 1);
        if (b == 0) Crash(bar.start, 32);
    }
    FillBar(BarOf(OUTRO, 7), 0);
    Riser(BarOf(OUTRO, 6).start, 64);
    // The last bar's lead pickup leads back into the first theme at the restart.
    Play(CH_LEAD, BarOf(OUTRO, 7).start + 16, Phrase("E5:4 G#5:4 B5:4 D6:4"), LEAD);
}

void Compose() {
    BuildTimeline();
    // Every section strikes its first pad chord afresh, so the loop from the
    // outro into the first theme sounds the same as the way in from the intro.
    ArrangeIntro();
    padFresh = true;
    ArrangeThemeA(THEME_A, false, false);
    padFresh = true;
    ArrangeThemeA(THEME_A2, true, false);
    padFresh = true;
    ArrangeThemeB(THEME_B, false);
    padFresh = true;
    ArrangeBridge();
    padFresh = true;
    ArrangeThemeA(RETURN_A, true, true);
    padFresh = true;
    ArrangeThemeB(THEME_B2, true);
    padFresh = true;
    ArrangeOutro();
}

// ---- Writing the module ------------------------------------------------------------------------

int Quantise(double v, int scale) {
    double x = v * scale;
    int q = static_cast<int>(x < 0 ? x - 0.5 : x + 0.5);
    if (q > scale - 1) q = scale - 1;
    if (q < -scale) q = -scale;
    return q;
}

// 4-bit delta packing: each frame takes the table delta that lands nearest to the
// wanted 8-bit value without leaving the signed range (no wrap-around clicks).
// PackFourBit gives the file's bytes: the table, then two indices a byte, low
// nibble first.
const int8_t PACK_TABLE[16] = {0, 1, 3, 6, 11, 19, 32, 56, -1, -3, -6, -11, -19, -32, -56, -96};

std::vector<uint8_t> PackFourBit(const std::vector<double>& wave) {
    std::vector<uint8_t> nibbles;
    int v = 0;
    for (double x : wave) {
        int want = Quantise(x, 128);
        int best = 0, bestError = 1 << 30;
        for (int k = 0; k < 16; k++) {
            int next = v + PACK_TABLE[k];
            if (next < -128 || next > 127) continue;
            int e = next > want ? next - want : want - next;
            if (e < bestError) { bestError = e; best = k; }
        }
        v += PACK_TABLE[best];
        nibbles.push_back(static_cast<uint8_t>(best));
    }
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 16; k++) bytes.push_back(static_cast<uint8_t>(PACK_TABLE[k]));
    for (size_t i = 0; i < nibbles.size(); i += 2) {
        uint8_t lo = nibbles[i], hi = i + 1 < nibbles.size() ? nibbles[i + 1] : 0;
        bytes.push_back(static_cast<uint8_t>(lo | (hi << 4)));
    }
    return bytes;
}

// The file's delta-coded data of a sample, quantised from its wave.
std::vector<uint8_t> SampleBytes(const Synth& s) {
    if (s.storage == STORE_4BIT) return PackFourBit(s.wave);
    std::vector<uint8_t> bytes;
    int previous = 0;
    for (double x : s.wave) {
        int v = Quantise(x, s.storage == STORE_16BIT ? 32768 : 128);
        uint32_t d = static_cast<uint32_t>(v - previous);
        bytes.push_back(static_cast<uint8_t>(d));
        if (s.storage == STORE_16BIT) bytes.push_back(static_cast<uint8_t>(d >> 8));
        previous = v;
    }
    return bytes;
}

XmInstrument InstrumentOf(const Synth& s) {
    XmInstrument ins;
    ins.name = s.name;
    // Every point is written, the unused ones too; the counts say how many play.
    for (int k = 0; k < XM_ENVELOPE_POINTS; k++) {
        ins.volumeEnvelope.push_back(XmEnvelopePoint{s.volumeEnvelope[k][0], s.volumeEnvelope[k][1]});
        ins.panningEnvelope.push_back(XmEnvelopePoint{s.panningEnvelope[k][0], s.panningEnvelope[k][1]});
    }
    ins.volumePointsField = s.volumePoints;
    ins.panningPointsField = s.panningPoints;
    ins.volumeSustain = s.volumeSustain;
    ins.volumeLoopStart = s.volumeLoopStart;
    ins.volumeLoopEnd = s.volumeLoopEnd;
    ins.panningSustain = s.panningSustain;
    ins.panningLoopStart = s.panningLoopStart;
    ins.panningLoopEnd = s.panningLoopEnd;
    ins.volumeType = s.volumeType;
    ins.panningType = s.panningType;
    ins.vibratoType = s.vibratoType;
    ins.vibratoSweep = s.vibratoSweep;
    ins.vibratoDepth = s.vibratoDepth;
    ins.vibratoRate = s.vibratoRate;
    ins.fadeout = s.fadeout;

    XmSample smp;
    smp.bits = s.storage == STORE_16BIT ? 16 : s.storage == STORE_4BIT ? 4 : 8;
    smp.fileData = SampleBytes(s);
    uint32_t unit = s.storage == STORE_16BIT ? 2 : 1;
    smp.lengthField = static_cast<int64_t>(s.wave.size()) * unit;
    smp.loopStart = s.loopStart;
    smp.loopLength = s.loopLength;
    smp.loopType = s.loopType;
    smp.volume = s.volume;
    smp.finetune = s.finetune;
    smp.panning = s.panning;
    smp.relativeNote = s.relativeNote;
    ins.samples.push_back(smp);
    return ins;
}

// The module in the embedded module's shapes: no identification text, tracker
// name or version, only the played order entries, the instruments' and
// samples' used fields.
std::vector<uint8_t> BuildModule() {
    XmModule m;
    m.name = "Orvalis Trainer";
    m.markerField = XM_MARKER;
    m.restartPosition = RESTART_ORDER;
    m.channels = CHANNELS;
    m.flags = XM_FLAG_LINEAR_TABLE;
    m.tempo = 3;
    m.bpm = 135;
    for (int p = 0; p < PATTERNS; p++) {
        m.orders.push_back(static_cast<uint8_t>(p));
        XmPattern pattern;
        pattern.rows = ROWS;
        pattern.packing = XM_PACK_MASKED_OR_PLAIN;
        for (int r = 0; r < ROWS; r++) {
            for (int ch = 0; ch < CHANNELS; ch++) {
                const Cell& c = cells[p][r][ch];
                pattern.cells.push_back(XmCell{c.note, c.instrument, c.volume, c.effect, c.parameter});
            }
        }
        m.patterns.push_back(pattern);
    }
    for (int i = 0; i < INSTRUMENTS; i++) m.instruments.push_back(InstrumentOf(synths[i]));
    ShortenHeaders(m);
    return BuildXm(m);
}

// Clears every channel not named in a comma-separated list (for listening to parts).
void KeepOnly(const char* list) {
    bool keep[CHANNELS] = {};
    for (const char* p = list; *p;) {
        int ch = 0;
        while (*p >= '0' && *p <= '9') ch = ch * 10 + (*p++ - '0');
        if (ch < CHANNELS) keep[ch] = true;
        if (*p == ',') p++;
        else if (*p) return;
    }
    for (int p = 0; p < PATTERNS; p++)
        for (int r = 0; r < ROWS; r++)
            for (int ch = 0; ch < CHANNELS; ch++)
                if (!keep[ch] && cells[p][r][ch].effect != XM_EFFECT_PATTERN_BREAK) cells[p][r][ch] = Cell();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--only") == 0)) {
        fprintf(stderr, "usage: xmcompose OUT.xm [--only CHANNEL,CHANNEL,...]\n");
        return 2;
    }
    BuildInstruments();
    Compose();
    if (argc == 4) KeepOnly(argv[3]);
    std::vector<uint8_t> out = BuildModule();
    FILE* f = fopen(argv[1], "wb");
    if (!f) {
        fprintf(stderr, "xmcompose: cannot write %s\n", argv[1]);
        return 1;
    }
    size_t written = fwrite(out.data(), 1, out.size(), f);
    int closed = fclose(f);
    if (written != out.size() || closed != 0) {
        fprintf(stderr, "xmcompose: cannot write %s\n", argv[1]);
        remove(argv[1]);
        return 1;
    }
    return 0;
}
