#include "service/Operations.h"

#include <tuple>

#include "backup/BlockWrite.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "service/FlashWriterLock.h"
#include "service/OsImageUpdate.h"

namespace service {

namespace {

// Whether an operation erases and programs the flash, or only reads it.
enum class Access { Reads, Writes };

Outcome OutcomeOf(const RoutineReport& report, Access access)
{
    const bool writes = access == Access::Writes;
    switch (report.end) {
    case RoutineEnd::Done: return report.changed.AnyBlock() ? Outcome::Changed : Outcome::Unchanged;
    case RoutineEnd::FileRefused: return Outcome::FileRefused;
    // The file was lost after it passed its test: only blocks already
    // written make it more than a refusal.
    case RoutineEnd::FileUnreadable:
        return writes && report.changed.AnyBlock() ? Outcome::PartlyWritten : Outcome::FileRefused;
    case RoutineEnd::FileNotWritten: return Outcome::FileNotWritten;
    // A failing erase or program leaves its block neither old nor new, and
    // the tally counts only the blocks finished: a writing operation's
    // flash failure is a part-way stop whatever the count says.
    case RoutineEnd::FlashFailed: return writes ? Outcome::PartlyWritten : Outcome::FlashFailed;
    case RoutineEnd::NoMemory: break;
    }
    return Outcome::FlashFailed;
}

Result ResultOf(const RoutineReport& report, Access access)
{
    return {OutcomeOf(report, access), report.end, report.changed};
}

// Runs a routine of the backup layer under the writer lock.
template <typename Routine>
Result Run(Routine routine, Access access, const char* path, ProgressObserver* progress)
{
    const FlashWriterLock lock;
    if (!lock.Held())
        return {};
    RoutineReport report;
    std::ignore = routine(path, progress, &report);
    return ResultOf(report, access);
}

RoutineEnd EndOf(BackupComparison::Outcome outcome)
{
    switch (outcome) {
    case BackupComparison::Outcome::Compared: return RoutineEnd::Done;
    case BackupComparison::Outcome::FileRefused: return RoutineEnd::FileRefused;
    case BackupComparison::Outcome::FileUnreadable: return RoutineEnd::FileUnreadable;
    case BackupComparison::Outcome::FlashUnreadable: break;
    }
    return RoutineEnd::FlashFailed;
}

}  // namespace

bool RestartAfter(const Result& result, RestartPromise promise)
{
    switch (result.outcome) {
    case Outcome::Changed: return true;
    // The flash holds a whole system, the one it held: a restart changes
    // nothing but keeps the word a box gave.
    case Outcome::Unchanged:
    case Outcome::FileRefused:
    case Outcome::FileNotWritten:
    case Outcome::FlashFailed: return promise == RestartPromise::Announced;
    case Outcome::Differs:
    case Outcome::PartlyWritten:
    case Outcome::Busy: break;
    }
    return false;
}

Result BackupAll(const char* path, ProgressObserver* progress)
{
    return Run(BackupAllSystem, Access::Reads, path, progress);
}

Result CompareWithBackup(const char* path, ProgressObserver* progress)
{
    // Reading the flash while another program writes it would compare a
    // flash that is neither the old nor the new.
    const FlashWriterLock lock;
    if (!lock.Held())
        return {};
    const BackupComparison found = CompareBackupWithFlash(path, progress);
    Result result = ResultOf({EndOf(found.outcome), found}, Access::Reads);
    if (result.outcome == Outcome::Changed)
        result.outcome = Outcome::Differs;
    return result;
}

Result RestoreAll(const char* path, ProgressObserver* progress)
{
    return Run(RestoreAllSystem, Access::Writes, path, progress);
}

Result DumpRegistry(const char* path, ProgressObserver* progress)
{
    return Run(DumpRegistryToFile, Access::Reads, path, progress);
}

Result RestoreRegistry(const char* path, ProgressObserver* progress)
{
    return Run(RestoreRegistryFromFile, Access::Writes, path, progress);
}

Result RecoverFactorySettings()
{
    const FlashWriterLock lock;
    if (!lock.Held())
        return {};
    // Erasing whole blocks would also erase the end of the OS where a block
    // reaches below the hive: the hive is brought to blank block by block.
    RoutineReport report;
    ProgressCounter quiet(nullptr, ProgressPhase::Erase, REGISTRY_REGION_SIZE);
    if (ClearRegistryHive(quiet, &report.changed) != BlockWriteFailure::None)
        report.end = RoutineEnd::FlashFailed;
    return ResultOf(report, Access::Writes);
}

Result Summary(const OsImageUpdate& update)
{
    using Update = OsImageUpdate::Outcome;
    const BlockTally& blocks = update.blocks;
    switch (update.outcome) {
    case Update::Unchanged: return {Outcome::Unchanged, RoutineEnd::Done, blocks};
    case Update::Written: return {Outcome::Changed, RoutineEnd::Done, blocks};
    case Update::ImageRefused: return {Outcome::FileRefused, RoutineEnd::FileRefused, blocks};
    case Update::NoMemory: return {Outcome::FlashFailed, RoutineEnd::NoMemory, blocks};
    case Update::FlashNotRead: return {Outcome::FlashFailed, RoutineEnd::FlashFailed, blocks};
    // As for a restore: the file lost before any block changed is a refusal.
    case Update::ReadFailed:
        return {blocks.AnyBlock() ? Outcome::PartlyWritten : Outcome::FileRefused, RoutineEnd::FileUnreadable, blocks};
    // A failing erase or program (of the hive's clear, of an OS block, or
    // found by the check afterwards) leaves its block neither old nor new.
    case Update::NotErased:
    case Update::ProgramFailed: return {Outcome::PartlyWritten, RoutineEnd::FlashFailed, blocks};
    case Update::Busy: break;
    }
    return {};
}

const wchar_t* PhaseName(ProgressPhase phase)
{
    switch (phase) {
    case ProgressPhase::Test: return L"testing the file";
    case ProgressPhase::Read: return L"reading the flash";
    case ProgressPhase::Compare: return L"comparing";
    case ProgressPhase::Erase: return L"erasing";
    case ProgressPhase::Program: return L"programming";
    case ProgressPhase::Write: return L"writing";
    }
    return L"";
}

}  // namespace service
