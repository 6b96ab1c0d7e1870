// Writes seed modules for loader_fuzz into LOADER_FOLDER and, each behind two
// control scripts, for player_fuzz into PLAYER_FOLDER; module files named
// after the folders are written there too.
#include <stdio.h>

#include "tests/support/xm_writer.h"

namespace {

// The folder must already exist, since fopen creates only the file; a file of the same name is
// replaced. Any failure ends the program, so a run that exits with 0 has written every seed whole.
void Write(const char* folder, const char* name, const std::vector<uint8_t>& image) {
    std::string path = std::string(folder) + "/" + name + ".xm";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size()) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    fclose(f);
}

// A rising sawtooth in integer arithmetic that starts each period at -amplitude and never reaches
// +amplitude. Wave(96, 8, 64) gives -64, -48, ... 48, then falls back to -64, so its steps are +16
// and -112.
std::vector<int32_t> Wave(int frames, int period, int amplitude) {
    std::vector<int32_t> v;
    for (int i = 0; i < frames; i++) v.push_back((i % period) * 2 * amplitude / period - amplitude);
    return v;
}

XmModule SeedSong(int channels, bool shortened) {
    XmModule m;
    m.blankIds = shortened;
    m.name = "seed song";
    m.channels = uint16_t(channels);
    m.orders = {0, 1, 0, 2};
    m.restartPosition = 1;
    m.tempo = 3;
    m.bpm = 135;
    // Depends on the order list, so it is set after it: four orders give 24.
    if (shortened) m.headerSize = 20 + uint32_t(m.orders.size());
    const uint8_t effects[][2] = {{0x0A, 0x0F}, {0x01, 0x10}, {0x04, 0x48}, {0x0C, 0x20}, {0x0E, 0x93},
                                  {0x03, 0x08}, {0x0F, 0x40}, {0x0B, 0x00}, {0x0D, 0x10}, {0x11, 0x21}};
    for (int p = 0; p < 3; p++) {
        XmPattern pat;
        pat.rows = uint16_t(16 + 8 * p);
        // Patterns of 16, 24 and 32 rows each take a different packing, so one seed exercises all
        // three.
        pat.packing = p == 1 ? XM_PACK_PLAIN : (p == 2 ? XM_PACK_ALL : XM_PACK_MASKED);
        for (int r = 0; r < pat.rows; r += 2) {
            // The pattern number shifts the start in the effect list. Pattern 0 has eight filled
            // rows and stops at the eighth effect; the two longer patterns go through all ten.
            int e = (r / 2 + p) % 10;
            pat.Set(r, r % channels,
                    XmCell{uint8_t(37 + (r * 5) % 24), uint8_t(1 + r % 3), uint8_t(0x10 + r), effects[e][0],
                           effects[e][1]},
                    channels);
        }
        // Note 97 is key off in XM. Row counts are even and the loop fills even rows only, so this
        // last, odd row is still free.
        pat.Set(pat.rows - 1, 0, XmCell{97, 0, 0, 0, 0}, channels);
        m.patterns.push_back(pat);
    }
    for (int i = 0; i < 3; i++) {
        XmInstrument ins;
        XmSample s;
        s.bits = i == 1 ? 16 : (i == 2 ? 4 : 8);
        s.frames = Wave(64 + 32 * i, 16 << (i & 1), s.bits == 16 ? 20000 : 100);
        if (s.bits == 4) s.frames = Wave(96, 8, 64);  // steps of 16: few distinct deltas
        // Forward, ping-pong and no loop, in that order. Frames 8 to 39 lie inside even the
        // shortest wave, which has 64 frames.
        s.loopType = uint8_t(i == 0 ? 1 : (i == 1 ? 2 : 0));
        s.loopStart = 8;
        s.loopLength = 32;
        s.relativeNote = int8_t(i * 12 - 12);
        s.finetune = int8_t(i * 20 - 20);
        ins.samples.push_back(s);
        ins.volumeEnvelope = {{0, 64}, {4, 40}, {10, 20}, {20, 0}};
        // Bits 1, 2 and 4 switch on the envelope, its sustain point and its loop. Only the first
        // instrument loops; the others carry the same loop points with the bit clear.
        ins.volumeType = 1 | 2 | (i == 0 ? 4 : 0);
        ins.volumeSustain = 1;
        ins.volumeLoopStart = 1;
        ins.volumeLoopEnd = 2;
        ins.panningEnvelope = {{0, 32}, {8, 0}, {16, 64}};
        ins.panningType = i == 2 ? 1 : 0;
        ins.vibratoType = uint8_t(i);
        ins.vibratoSweep = 4;
        ins.vibratoDepth = 6;
        ins.vibratoRate = 10;
        ins.fadeout = 2000;
        // Both sizes are below the usual 263 and 40 bytes that main counts with.
        if (shortened) {
            ins.headerSize = 241;
            ins.sampleHeaderSize = 18;
        }
        m.instruments.push_back(ins);
    }
    return m;
}

// Two control scripts for player_fuzz (the format is described there): jumps
// inside and past the song, pause and resume, volumes, a late no-loop switch.
const std::vector<std::vector<uint8_t>> kScripts = {
    {0, 3, 1, 2, 0, 1, 3, 0, 0, 0, 4, 0, 5, 10, 0, 2, 1, 200, 0, 1, 7, 0, 6, 1, 0, 7},
    {2, 5, 0, 5, 1, 255, 0, 3, 3, 0, 5, 26, 5, 0xF0, 4, 0, 0, 1, 6, 1, 0, 7, 7, 0},
};

// The leading byte counts two-byte steps: the first script's 26 bytes give 13. A script therefore
// needs an even length of at most 510 bytes, or the module would not start where the count says.
std::vector<uint8_t> Scripted(const std::vector<uint8_t>& script, const std::vector<uint8_t>& module) {
    std::vector<uint8_t> out;
    out.push_back(uint8_t(script.size() / 2));
    out.insert(out.end(), script.begin(), script.end());
    out.insert(out.end(), module.begin(), module.end());
    return out;
}

// Without a player folder only the plain module is written. Otherwise "standard" also yields
// standard_script0.xm and standard_script1.xm.
void WriteBoth(const char* loaderFolder, const char* playerFolder, const std::string& name,
               const std::vector<uint8_t>& image) {
    Write(loaderFolder, name.c_str(), image);
    if (!playerFolder) return;
    for (size_t i = 0; i < kScripts.size(); i++)
        Write(playerFolder, (name + "_script" + std::to_string(i)).c_str(), Scripted(kScripts[i], image));
}

std::vector<uint8_t> ReadFile(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(1);
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: fuzz_seeds LOADER_FOLDER [PLAYER_FOLDER [MODULE...]]\n");
        return 2;
    }
    const char* folder = argv[1];
    const char* player = argc > 2 ? argv[2] : nullptr;
    WriteBoth(folder, player, "standard", BuildXm(SeedSong(4, false)));
    WriteBoth(folder, player, "shortened", BuildXm(SeedSong(6, true)));
    XmModule amiga = SeedSong(2, false);
    amiga.flags = 0;
    WriteBoth(folder, player, "amiga", BuildXm(amiga));
    XmModule noInstruments = SeedSong(4, false);
    // The pattern cells still name instruments 1 to 3, which no longer exist.
    noInstruments.instruments.clear();
    WriteBoth(folder, player, "no_instruments", BuildXm(noInstruments));
    XmModule beyond = SeedSong(4, false);
    // Only patterns 0 to 2 exist, so order entry 5 points past them, and restart position 1 lands
    // on that very entry.
    beyond.orders = {0, 5, 1};
    beyond.patterns[1].noData = true;
    WriteBoth(folder, player, "beyond_patterns", BuildXm(beyond));
    XmModule many = SeedSong(4, false);
    many.instruments[0].samples.resize(16, many.instruments[0].samples[0]);
    many.instruments.push_back(XmInstrument{});
    WriteBoth(folder, player, "many_samples", BuildXm(many));
    std::vector<uint8_t> truncated = BuildXm(SeedSong(4, false));
    // The image ends with the last instrument's sample data, so the cut falls there and all
    // headers stay intact.
    truncated.resize(truncated.size() - 7);
    WriteBoth(folder, player, "truncated", truncated);
    // Small files claiming far more than they hold: samples of gigabytes, and
    // instrument header sizes that point into the instrument or past the file.
    XmModule claiming = SeedSong(4, false);
    claiming.instruments[0].samples[0].lengthField = 0xFFFFFFFF;
    // An even byte count, as this sample is 16-bit: it claims 1073741823 frames.
    claiming.instruments[1].samples[0].lengthField = 0x7FFFFFFE;
    WriteBoth(folder, player, "claiming", BuildXm(claiming));
    for (uint32_t size : {0u, 1u, 0xFFFFFFFFu}) {
        XmModule m = SeedSong(4, false);
        // With a single instrument left, its place can be counted back from the end of the image.
        m.instruments.resize(1);
        m.instruments[0].name = std::string(22, '\xFF');
        std::vector<uint8_t> image = BuildXm(m);
        // Instrument header, sample header and sample data close the image, so stepping back over
        // all three finds the header's first field, its size.
        size_t at = image.size() - 263 - 40 - XmSampleData(m.instruments[0].samples[0]).size();
        PutLe32(image, at, size);
        WriteBoth(folder, player, "instrument_header_" + std::to_string(size), image);
    }
    for (int i = 3; i < argc; i++) {
        std::string name = argv[i];
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        // Below, only the last extension goes: "songs/a.b.xm" becomes "a.b".
        name = name.substr(name.rfind('/') + 1);
        WriteBoth(folder, player, name.substr(0, name.rfind('.')), ReadFile(argv[i]));
    }
    return 0;
}
