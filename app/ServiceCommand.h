#pragma once

#include "app/CommandLine.h"

// What a command ends with, for the script that started it. 0 and 2 are
// success; each failure has a code of its own.
enum CommandExit : int {
    kExitUnchanged = 0,      // done, and the flash needed no change; a comparison found no difference
    kExitCannotRun = 1,      // the platform library cannot be loaded
    kExitChanged = 2,        // done, and the flash changed; a comparison found blocks that differ
    kExitFileRefused = 3,    // the file is missing, unreadable or fails its test, or its path cannot be used
    kExitFlashFailure = 4,   // the flash failed (or the memory for the work could not be had)
    kExitFlashBusy = 5,      // another flash operation runs: nothing was done
    kExitFileNotWritten = 6, // the file to be written could not be
    kExitPartlyWritten = 7,  // stopped part-way: the flash was partly written; repeat the command
    kExitUsage = 64,         // the command line asks wrongly: nothing was done
};

// Runs the command line's verb alone (no launcher, no configuration window,
// no message box), appends its line to the log, restarts the controller
// when the verb changed the flash and the caller did not say /norestart
// (waiting for another program's write to end first), and gives the exit
// code.
int RunServiceCommand(const CommandLine& command);
