#pragma once

#include "backup/Backup.h"
#include "flash/Progress.h"

// The service operations on the flash, one layer beneath the pages that
// offer them to a technician and the commands a provisioning script starts.
// Each takes the flash's writer lock for its whole run (a second writer, in
// this program or another, is refused before anything is touched), runs the
// routine, reports progress to the observer given, and says how it ended in
// the terms a caller acts on. Messages go where the backup routines send
// them (backup/BackupMessages.h); none restarts the controller: that is the
// caller's to decide.
namespace service {

enum class Outcome {
    Unchanged,      // done, and the flash needed no change (a backup or dump written, a restore of what it holds)
    Changed,        // done, and blocks of the flash changed
    FileRefused,    // missing, unreadable, short, or it failed its test
    FileNotWritten, // the file to be written could not be
    FlashFailed,    // the flash did not answer as it must, an erase or a program failed, or no memory
    Busy,           // another flash operation runs: nothing was done
};

struct Result {
    Outcome outcome = Outcome::Busy;
    RoutineEnd end = RoutineEnd::Done; // how the routine ended; Done when none ran
    BlockTally blocks;                 // changed (for a comparison: differing) blocks

    // Done, whether or not the flash needed a change.
    bool Done() const { return outcome == Outcome::Unchanged || outcome == Outcome::Changed; }
    // Whether the routine may have erased or programmed: a restore that got
    // past its file (successful or not) has; a refused file or a busy flash
    // has not.
    bool FlashTouched() const;
};

Result BackupAll(const char* path, ProgressObserver* progress = nullptr);
// Changes nothing: Changed when blocks differ from the backup, Unchanged
// when the flash holds it; `blocks` says which and what a restore would cost.
Result CompareWithBackup(const char* path, ProgressObserver* progress = nullptr);
Result RestoreAll(const char* path, ProgressObserver* progress = nullptr);
Result DumpRegistry(const char* path, ProgressObserver* progress = nullptr);
Result RestoreRegistry(const char* path, ProgressObserver* progress = nullptr);
// Brings the registry hive region to blank, so the controller boots with its
// factory registry; bytes of the OS in a block shared with the hive are kept.
// Unchanged when the hive was blank already.
Result RecoverFactorySettings();

// The phase as a window names it in "Restore All: writing 42%".
const wchar_t* PhaseName(ProgressPhase phase);

}  // namespace service
