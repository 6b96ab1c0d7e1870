// xmrender's WAV output: written to a temporary file beside the target and
// renamed over it at the end, or streamed to standard output, a device or a
// FIFO. Nothing but the temporary file it created is ever removed.
#ifndef ORVALIS_CLI_OUTPUT_H
#define ORVALIS_CLI_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

struct Output {
    const char* name;     // as given, for messages
    int fd;               // -1: not open
    bool stream;          // written in place (standard output, a device, a FIFO)
    bool sizesKnown;      // the header written first already holds the sizes
    int64_t start;        // offset of the header in a stream that can be rewound, else -1
    char target[4096];    // the path the temporary file is renamed to
};

// Opens the output and writes a WAV header for `frames` frames (below 0: not
// known yet, the conventional unknown sizes). False, with the reason printed, when
// the output cannot be written or is a kind of file it refuses.
bool OpenOutput(const char* name, int64_t frames, Output* out);
bool WriteOutput(Output* out, const void* data, size_t bytes);
// Puts the real sizes into the header where the output can be rewound and
// renames the temporary file over the target. False, printed, on failure.
bool FinishOutput(Output* out, uint64_t frames);
// Drops a failed output: removes the temporary file, leaves the target alone.
void AbandonOutput(Output* out);

// The largest number of frames a WAV file's 32-bit sizes can describe.
const uint64_t WAV_MAX_FRAMES = (0xFFFFFFFFull - 36) / 4;

#endif
