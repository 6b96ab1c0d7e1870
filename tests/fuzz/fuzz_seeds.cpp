// Writes seed modules for loader_fuzz into the folder named by argv[1].
#include <stdio.h>

#include "xm_writer.h"

namespace {

void Write(const char* folder, const char* name, const std::vector<uint8_t>& image) {
    std::string path = std::string(folder) + "/" + name + ".xm";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size()) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    fclose(f);
}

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
    if (shortened) m.headerSize = 20 + uint32_t(m.orders.size());
    const uint8_t effects[][2] = {{0x0A, 0x0F}, {0x01, 0x10}, {0x04, 0x48}, {0x0C, 0x20}, {0x0E, 0x93},
                                  {0x03, 0x08}, {0x0F, 0x40}, {0x0B, 0x00}, {0x0D, 0x10}, {0x11, 0x21}};
    for (int p = 0; p < 3; p++) {
        XmPattern pat;
        pat.rows = uint16_t(16 + 8 * p);
        pat.packing = p == 1 ? XM_PACK_PLAIN : (p == 2 ? XM_PACK_ALL : XM_PACK_MASKED);
        for (int r = 0; r < pat.rows; r += 2) {
            int e = (r / 2 + p) % 10;
            pat.Set(r, r % channels,
                    XmCell{uint8_t(37 + (r * 5) % 24), uint8_t(1 + r % 3), uint8_t(0x10 + r), effects[e][0],
                           effects[e][1]},
                    channels);
        }
        pat.Set(pat.rows - 1, 0, XmCell{97, 0, 0, 0, 0}, channels);
        m.patterns.push_back(pat);
    }
    for (int i = 0; i < 3; i++) {
        XmInstrument ins;
        XmSample s;
        s.bits = i == 1 ? 16 : (i == 2 ? 4 : 8);
        s.frames = Wave(64 + 32 * i, 16 << (i & 1), s.bits == 16 ? 20000 : 100);
        if (s.bits == 4) s.frames = Wave(96, 8, 64);  // steps of 16: few distinct deltas
        s.loopType = uint8_t(i == 0 ? 1 : (i == 1 ? 2 : 0));
        s.loopStart = 8;
        s.loopLength = 32;
        s.relativeNote = int8_t(i * 12 - 12);
        s.finetune = int8_t(i * 20 - 20);
        ins.samples.push_back(s);
        ins.volumeEnvelope = {{0, 64}, {4, 40}, {10, 20}, {20, 0}};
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
        if (shortened) {
            ins.headerSize = 241;
            ins.sampleHeaderSize = 18;
        }
        m.instruments.push_back(ins);
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const char* folder = argv[1];
    Write(folder, "standard", BuildXm(SeedSong(4, false)));
    Write(folder, "shortened", BuildXm(SeedSong(6, true)));
    XmModule amiga = SeedSong(2, false);
    amiga.flags = 0;
    Write(folder, "amiga", BuildXm(amiga));
    XmModule noInstruments = SeedSong(4, false);
    noInstruments.instruments.clear();
    Write(folder, "no_instruments", BuildXm(noInstruments));
    XmModule beyond = SeedSong(4, false);
    beyond.orders = {0, 5, 1};
    beyond.patterns[1].noData = true;
    Write(folder, "beyond_patterns", BuildXm(beyond));
    XmModule many = SeedSong(4, false);
    many.instruments[0].samples.resize(16, many.instruments[0].samples[0]);
    many.instruments.push_back(XmInstrument{});
    Write(folder, "many_samples", BuildXm(many));
    std::vector<uint8_t> truncated = BuildXm(SeedSong(4, false));
    truncated.resize(truncated.size() - 7);
    Write(folder, "truncated", truncated);
    return 0;
}
