#include "service/Operations.h"

#include <tuple>

#include "backup/BlockWrite.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "service/FlashWriterLock.h"

namespace service {

namespace {

Outcome OutcomeOf(const RoutineReport& report)
{
    switch (report.end) {
    case RoutineEnd::Done: return report.changed.AnyBlock() ? Outcome::Changed : Outcome::Unchanged;
    case RoutineEnd::FileRefused:
    case RoutineEnd::FileUnreadable: return Outcome::FileRefused;
    case RoutineEnd::FileNotWritten: return Outcome::FileNotWritten;
    case RoutineEnd::FlashFailed:
    case RoutineEnd::NoMemory: break;
    }
    return Outcome::FlashFailed;
}

Result ResultOf(const RoutineReport& report) { return {OutcomeOf(report), report.end, report.changed}; }

// Runs a routine of the backup layer under the writer lock.
template <typename Routine>
Result Run(Routine routine, const char* path, ProgressObserver* progress)
{
    const FlashWriterLock lock;
    if (!lock.Held())
        return {};
    RoutineReport report;
    std::ignore = routine(path, progress, &report);
    return ResultOf(report);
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

bool Result::FlashTouched() const
{
    return outcome != Outcome::Busy && end != RoutineEnd::FileRefused && end != RoutineEnd::NoMemory;
}

Result BackupAll(const char* path, ProgressObserver* progress) { return Run(BackupAllSystem, path, progress); }

Result CompareWithBackup(const char* path, ProgressObserver* progress)
{
    // Reading the flash while another program writes it would compare a
    // flash that is neither the old nor the new.
    const FlashWriterLock lock;
    if (!lock.Held())
        return {};
    const BackupComparison found = CompareBackupWithFlash(path, progress);
    return ResultOf({EndOf(found.outcome), found});
}

Result RestoreAll(const char* path, ProgressObserver* progress) { return Run(RestoreAllSystem, path, progress); }

Result DumpRegistry(const char* path, ProgressObserver* progress)
{
    return Run(DumpRegistryToFile, path, progress);
}

Result RestoreRegistry(const char* path, ProgressObserver* progress)
{
    return Run(RestoreRegistryFromFile, path, progress);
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
    return ResultOf(report);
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
