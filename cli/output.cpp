// xmrender's output, the part every system shares: which names are written
// how, the WAV header, and the order of the steps. A render that fails or is
// killed must never leave a half-written file under the output's name, nor
// remove anything it did not create.
#include "cli/output.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "cli/output_platform.h"
#include "music/little_endian.h"

namespace {

const uint32_t UNKNOWN_SIZE = 0xFFFFFFFFu;

// The 44-byte header of a 16-bit stereo PCM WAV; frames beyond what the
// sizes can hold (the unknown length of a stream) give the all-ones sizes.
void WavHeader(uint8_t header[44], uint64_t frames, bool known, uint32_t rate) {
    bool fits = known && frames <= WAV_MAX_FRAMES;
    uint32_t dataBytes = fits ? (uint32_t)(frames * 4) : UNKNOWN_SIZE;
    memcpy(header, "RIFF", 4);
    WriteLe32(header + 4, fits ? 36 + dataBytes : UNKNOWN_SIZE);
    memcpy(header + 8, "WAVEfmt ", 8);
    WriteLe32(header + 16, 16);
    WriteLe16(header + 20, 1);  // PCM
    WriteLe16(header + 22, 2);
    WriteLe32(header + 24, rate);
    WriteLe32(header + 28, rate * 4);
    WriteLe16(header + 32, 4);
    WriteLe16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    WriteLe32(header + 40, dataBytes);
}

bool Abandoned(Output* out) {
    AbandonOutput(out);
    return OutputFail(out, "cannot write the file");
}

}  // namespace

bool OutputFail(const Output* out, const char* message) {
    fprintf(stderr, "xmrender: %s: %s\n", out->name, message);
    return false;
}

int FormatOfName(const char* name) {
    const char* dot = strrchr(name, '.');
    const char* slash = strrchr(name, '/');
    const char* backslash = strrchr(name, '\\');
    if (!dot || (slash && slash > dot) || (backslash && backslash > dot)) return -1;
    char extension[8] = {0};
    size_t n = strlen(dot + 1);
    if (n >= sizeof extension) return -1;
    for (size_t i = 0; i < n; i++) extension[i] = (char)tolower((unsigned char)dot[1 + i]);
    if (!strcmp(extension, "wav")) return OUTPUT_WAV;
    if (!strcmp(extension, "raw") || !strcmp(extension, "pcm")) return OUTPUT_RAW;
    return -1;
}

bool OpenOutput(const char* name, const OutputOptions& options, int64_t frames, Output* out) {
    memset(out, 0, sizeof *out);
    out->name = name;
    out->file = -1;
    out->start = -1;
    out->format = options.format;
    out->force = options.force;
    out->rate = options.rate;
    out->sizesKnown = frames >= 0;
    if (!strcmp(name, "-")) {
        out->stream = out->standardOutput = true;
        if (!OpenStream(out)) return false;
    } else {
        int kind;
        if (!InspectTarget(out, &kind)) return false;
        if (kind == TARGET_FOLDER) return OutputFail(out, "is a folder; not written");
        if (kind == TARGET_STREAM) {
            out->stream = true;
            if (!OpenStream(out)) return false;
        } else {
            if (kind == TARGET_FILE && options.input && SameFile(options.input, out->target))
                return OutputFail(out, "is the module being read; not written");
            if (kind == TARGET_FILE && out->readOnly && !options.force)
                return OutputFail(out, "is read-only; not written");
            out->replacing = kind == TARGET_FILE;
            if (!CreateTemporary(out)) return false;
        }
    }
    if (out->format != OUTPUT_WAV) return true;
    uint8_t header[44];
    WavHeader(header, (uint64_t)(frames < 0 ? 0 : frames), out->sizesKnown, out->rate);
    if (!WriteHandle(out->file, header, sizeof header)) return Abandoned(out);
    return true;
}

bool WriteOutput(Output* out, const void* data, size_t bytes) {
    if (WriteHandle(out->file, data, bytes)) return true;
    return Abandoned(out);
}

bool FinishOutput(Output* out, uint64_t frames) {
    if (out->format == OUTPUT_WAV && (!out->sizesKnown || !out->stream)) {
        // A stream that cannot be rewound keeps the sizes it was given first.
        uint8_t header[44];
        WavHeader(header, frames, true, out->rate);
        bool rewound = out->start >= 0 && SeekHandle(out->file, out->start);
        if (rewound && !WriteHandle(out->file, header, sizeof header)) return Abandoned(out);
        if (!rewound && !out->stream) return Abandoned(out);
    }
    if (out->stream) return CloseStream(out) || OutputFail(out, "cannot write the file");
    return CommitTemporary(out);
}

void AbandonOutput(Output* out) {
    if (out->stream) {
        CloseStream(out);
        return;
    }
    RemoveTemporary(out);
}
