#pragma once

#include "backup/Backup.h"
#include "flash/Progress.h"

// The service operations on the flash, one layer beneath the pages that
// offer them to a technician and the commands a provisioning script starts.
// Each takes the flash's writer lock for its whole run (a second writer, in
// this program or another, is refused before anything is touched), runs the
// routine, reports progress to the observer given, and says how it ended in
// the terms a caller acts on. Messages go where the backup routines send
// them (backup/BackupMessages.h); none restarts the controller: whether the
// caller does is one rule over the result (RestartAfter), and the restart
// itself is taken under the same lock.
namespace service {

struct OsImageUpdate;

enum class Outcome {
    Unchanged,      // done, and the flash needed no change (a backup or dump written, a restore of what it holds)
    Changed,        // done, and blocks of the flash changed
    Differs,        // a comparison done: blocks of the flash differ from the file (nothing was changed)
    PartlyWritten,  // a write stopped part-way (the file lost, the flash failing): the flash holds
                    // neither what it held nor the file, until the operation is repeated
    FileRefused,    // missing, unreadable, short, or it failed its test: the flash was not touched
    FileNotWritten, // the file to be written could not be
    FlashFailed,    // reading the flash failed, or no memory: the flash was not changed
    Busy,           // another flash operation runs: nothing was done
};

struct Result {
    Outcome outcome = Outcome::Busy;
    RoutineEnd end = RoutineEnd::Done; // how the routine ended; Done when none ran
    BlockTally blocks;                 // changed (for a comparison: differing) blocks

    // Done, whether or not the flash needed a change (or differs).
    bool Done() const
    {
        return outcome == Outcome::Unchanged || outcome == Outcome::Changed || outcome == Outcome::Differs;
    }
};

// What a caller promised about the restart before the operation ran.
enum class RestartPromise {
    // Nothing: restart only when the flash changed, since the controller
    // then runs on a system (or registry) that its flash no longer holds. A
    // restart after no change would only drop the settings not yet saved.
    WhenChanged,
    // A box announced the restart before the work (the windows' Restore
    // All): keep it whenever the flash holds a whole system.
    Announced,
};

// The one rule for every caller, pages and commands alike: whether to
// restart the controller after an operation with this result. Never after
// a write that stopped part-way: a restart would boot a flash that holds
// neither system, where repeating the operation at once completes it. Never
// when another writer had the flash: it restarts the controller itself if
// it must.
bool RestartAfter(const Result& result, RestartPromise promise);

Result BackupAll(const char* path, ProgressObserver* progress = nullptr);
// Changes nothing: Changed when blocks differ from the backup, Unchanged
// when the flash holds it; `blocks` says which and what a restore would cost.
Result CompareWithBackup(const char* path, ProgressObserver* progress = nullptr);
Result RestoreAll(const char* path, ProgressObserver* progress = nullptr);
Result DumpRegistry(const char* path, ProgressObserver* progress = nullptr);
Result RestoreRegistry(const char* path, ProgressObserver* progress = nullptr);
// Brings the registry hive region to blank, so the controller boots with its
// factory registry; bytes of the OS in a block shared with the hive are kept.
// Unchanged when the hive was blank already; a failed clear is PartlyWritten.
Result RecoverFactorySettings();

// An OS image update in the terms every operation ends in, for the restart
// rule and the command's exit code: an update that stopped once it began to
// change the flash leaves the system region part-way.
Result Summary(const OsImageUpdate& update);

// The phase as a window names it in "Restore All: writing 42%".
const wchar_t* PhaseName(ProgressPhase phase);

}  // namespace service
