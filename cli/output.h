// xmrender's output: a WAV file, raw 16-bit PCM or any other bytes (an
// exported module), written to a temporary file beside the target and put in
// its place at the end, or streamed to standard output, a device or a FIFO.
// Nothing but the temporary file it created is ever removed, and no file it
// must not replace is touched: a read-only one (unless forced), the module
// being read, another user's link in a shared folder.
#ifndef ORVALIS_CLI_OUTPUT_H
#define ORVALIS_CLI_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

enum OutputFormat {
    OUTPUT_WAV,    // 48 kHz 16-bit stereo WAV
    OUTPUT_RAW,    // the same samples without a header
    OUTPUT_BYTES   // whatever the caller writes (an exported module)
};

struct OutputOptions {
    int format;         // OUTPUT_*
    bool force;         // replace a read-only file
    const char* input;  // the module's file, never replaced (0: none)
    uint32_t rate;      // a WAV's frames per second
};

// One open file: a descriptor natively, a HANDLE on Windows; -1 when none.
typedef intptr_t OutputHandle;

struct Output {
    const char* name;        // as given, for messages
    OutputHandle file;
    int format;
    bool stream;             // written in place (standard output, a device, a FIFO)
    bool standardOutput;
    bool sizesKnown;         // the header written first already holds the sizes
    bool force;
    bool replacing;          // a file is there to be replaced
    bool readOnly;           // the file replaced was read-only (replaced under force)
    uint32_t mode;           // natively: the permissions of the file replaced, 0 for a new one
    int64_t start;           // offset of the header in a stream that can be rewound, else -1
    uint32_t rate;           // a WAV's frames per second
    char target[4096];       // the path the temporary file is put in place of
    char temporary[4200];    // the temporary file, while there is one
};

// Opens the output and, for a WAV, writes a header for `frames` frames (below
// 0: not known yet, the conventional unknown sizes). False, with the reason
// printed, when the output cannot or must not be written.
bool OpenOutput(const char* name, const OutputOptions& options, int64_t frames, Output* out);
bool WriteOutput(Output* out, const void* data, size_t bytes);
// Puts the real sizes into a WAV header where the output can be rewound, makes
// the data durable and puts the temporary file in the target's place in one
// step. False, printed, on failure (the target is then as it was).
bool FinishOutput(Output* out, uint64_t frames);
// Drops a failed output: removes the temporary file, leaves the target alone.
void AbandonOutput(Output* out);

// The format a file name's extension gives (.wav, .raw, .pcm; case does not
// matter), or -1 for any other or none.
int FormatOfName(const char* name);
// True when the name is an existing folder.
bool IsFolder(const char* name);
// True when the name is a device, a FIFO or (Windows) a console or NUL, which
// take the output as a stream whatever its extension.
bool IsStream(const char* name);

// The largest number of frames a WAV file's 32-bit sizes can describe.
const uint64_t WAV_MAX_FRAMES = (0xFFFFFFFFull - 36) / 4;

#endif
