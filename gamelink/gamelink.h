// The link to the running game: attach on F1, release on close.
#ifndef ORVALIS_GAMELINK_H
#define ORVALIS_GAMELINK_H

#include <stdint.h>

// The game link's state. Armed: armed 1, attached 0. Attached: armed 0,
// attached 1, process and reservedBlock held until ReleaseGame.
struct TargetLink {
    uint8_t armed;           // 1 while F1 is watched; cleared by a successful attach
    uint8_t attached;        // 1 after a successful attach: ReleaseGame has something to release
    uint32_t processId;      // game process found by the last attempt, 0 = none
    void* process;           // HANDLE of the attached game; null outside the attached state
    uintptr_t moduleBase;    // base of the module "Orvalis.exe" in the game, 0 = not found
    uintptr_t probeAddress;  // moduleBase + 963374
    uintptr_t reservedBlock; // the 1024-byte executable block in the game, 0 = none
};

extern TargetLink targetLink;

// What one attach attempt found. Only ATTACH_ATTACHED leaves the link disarmed.
enum AttachResult {
    ATTACH_IDLE,              // disarmed, or F1 released before the game was opened
    ATTACH_GAME_NOT_RUNNING,  // no process "Orvalis.exe", or it could not be opened
    ATTACH_OTHER_BUILD,       // the probe value differs (or could not be read)
    ATTACH_ATTACHED           // the probe matched: the block is reserved, the handle held
};

// One attempt to attach to the game, for one press of F1 (timer 1987, GUI
// thread). While armed it opens the game and, if f1Down (may be null: F1 reads
// as released) still reports F1 held, reads the probe; on a match it reserves
// the block and disarms, otherwise the link stays armed and holds no handle. It
// shows nothing and makes no sound: the caller tells the user.
AttachResult AttachToGame(bool (*f1Down)());
// Releases the reserved block and the process handle of an attached link
// (WM_CLOSE, GUI thread). Returns 1 when there was a link to release, else 0.
uint8_t ReleaseGame();
// Id of the first process whose executable is "Orvalis.exe" (any case), 0 if none.
uint32_t FindGameProcess();
// 1 when the process processId runs an executable named "Orvalis.exe" (any case),
// the name FindGameProcess looks for; else 0.
uint8_t IsGameProcess(uint32_t processId);
// Base of the first module "Orvalis.exe" (any case) of targetLink.processId, 0 if none.
uintptr_t FindGameModuleBase();
// The 32-bit value at targetLink.probeAddress in targetLink.process; 0 when the
// module was not found or the read fails.
uint32_t ReadProbe();

#endif
