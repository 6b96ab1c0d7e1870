// The system side of xmrender's output, defined once over POSIX
// (output_posix.cpp) and once over Win32 (output_win32.cpp). Messages about
// the output name are printed here only where the reason is the system's.
#ifndef ORVALIS_CLI_OUTPUT_PLATFORM_H
#define ORVALIS_CLI_OUTPUT_PLATFORM_H

#include "cli/output.h"

enum TargetKind {
    TARGET_NEW,     // nothing there yet
    TARGET_FILE,    // a regular file, replaced
    TARGET_FOLDER,
    TARGET_STREAM,  // a device, a FIFO, NUL: written in place
    TARGET_REFUSED  // a kind never written (a block device), reason printed
};

// Prints "xmrender: NAME: message" and returns false.
bool OutputFail(const Output* out, const char* message);

// What out->name is; sets out->target (the path a new file goes to, a link's
// target where the link is followed), out->readOnly and out->mode. A link is
// followed only where the system would let this user follow it: false, with
// the reason printed, for another user's link in a sticky world-writable folder.
bool InspectTarget(Output* out, int* kind);
// True when both names exist and are one file (natively device and inode, on
// Windows volume and file id), whatever links or spellings lead to it.
bool SameFile(const char* a, const char* b);
// Opens standard output (out->standardOutput) or out->name for writing in
// place; sets out->file and out->start (-1 where it cannot be rewound).
bool OpenStream(Output* out);
// Removes leftovers of dead renders of the same target, then creates the
// temporary file beside it, removed again should the program be ended by a
// signal (natively) or a console event (Windows).
bool CreateTemporary(Output* out);
bool WriteHandle(OutputHandle file, const void* data, size_t bytes);
bool SeekHandle(OutputHandle file, int64_t offset);
// Flushes the temporary file to the disk, closes it and puts it in the
// target's place in one step, then flushes the folder (natively). On failure
// the target is as it was and the temporary file is gone, unless the target
// is gone too: then the render stays in the temporary file, and says so.
bool CommitTemporary(Output* out);
// Closes a stream (standard output stays open).
bool CloseStream(Output* out);
// Closes and removes the temporary file, if there is one.
void RemoveTemporary(Output* out);

#endif
