#include "service/Operations.h"

#include <tuple>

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

// Runs a routine of the backup layer under the writer lock.
template <typename Routine>
Result Run(Routine routine, const char* path, ProgressObserver* progress)
{
    const FlashWriterLock lock;
    if (!lock.Held())
        return {};
    RoutineReport report;
    std::ignore = routine(path, progress, &report);
    return {OutcomeOf(report), report.end, report.changed};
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
    Result result;
    result.blocks = found;
    switch (found.outcome) {
    case BackupComparison::Outcome::Compared:
        result.outcome = found.AnyBlock() ? Outcome::Changed : Outcome::Unchanged;
        break;
    case BackupComparison::Outcome::FileRefused:
        result.outcome = Outcome::FileRefused;
        result.end = RoutineEnd::FileRefused;
        break;
    case BackupComparison::Outcome::FileUnreadable:
        result.outcome = Outcome::FileRefused;
        result.end = RoutineEnd::FileUnreadable;
        break;
    case BackupComparison::Outcome::FlashUnreadable:
        result.outcome = Outcome::FlashFailed;
        result.end = RoutineEnd::FlashFailed;
        break;
    }
    return result;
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
    Result result;
    if (OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE) == 0) {
        result.outcome = Outcome::FlashFailed;
        result.end = RoutineEnd::FlashFailed;
    } else {
        result.outcome = Outcome::Changed;
    }
    return result;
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
