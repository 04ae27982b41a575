/*
 * Copies the flash's registry hive region to a file and back. A dump reads the whole hive into one
 * heap buffer and writes it through a staged file, so an earlier dump keeps its name until the new
 * one is whole. A restore reads the full hive size from the file before touching the flash, then
 * rewrites only the blocks that differ. Each path shows one message, notes how it ended in the
 * optional report and gives 0 or -1; the restore also tells whether the flash was reached.
 */
#include <cstdio>
#include <memory>
#include <new>

#include "backup/Backup.h"
#include "backup/BackupMessages.h"
#include "backup/BlockWrite.h"
#include "backup/FileOwner.h"
#include "backup/StagedFile.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"

namespace {

int Success(const char* text)
{
    ShowBackupMessage(text, BackupMessageKind::Success);
    return 0;
}

// The hive is moved in one piece: one heap buffer per call, given back
// before the routine returns.
std::unique_ptr<std::uint8_t[]> HiveBuffer()
{
    // The nothrow form of new gives null instead of throwing, so a lack of memory becomes the
    // NoMemory routine end.
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[REGISTRY_REGION_SIZE]);
}

}  // namespace

int DumpRegistryToFile(const char* path, ProgressObserver* progress, RoutineReport* report)
{
    constexpr RoutineEnd kNotWritten = RoutineEnd::FileNotWritten;
    // The hive moves in one piece, well under a transfer buffer.
    ProgressCounter read(progress, ProgressPhase::Read, REGISTRY_REGION_SIZE);
    // The counter moves only once, at Complete on success, because the hive is read in a single
    // call.
    const auto buffer = HiveBuffer();
    if (!buffer)
        return ReportBackupFailure(report, RoutineEnd::NoMemory, "can't alloc memory.");
    StagedFile file(path);
    if (!file.Open())
        return ReportBackupFailure(report, kNotWritten, "Can't open the dumpfile.");
    // A FlashRead result of 0 is taken as failure; the staged file's destructor then removes the
    // temporary file, so an earlier dump keeps its name and contents.
    if (FlashRead(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE, buffer.get()) == 0)
        return ReportBackupFailure(report, RoutineEnd::FlashFailed, "Registry read flash failed.");
    if (std::fwrite(buffer.get(), 1, REGISTRY_REGION_SIZE, file.get()) != REGISTRY_REGION_SIZE)
        return ReportBackupFailure(report, kNotWritten, "Registry write dumpfile failed.");
    switch (file.Finish()) {
    case StagedFile::Commit::Done:
        read.Complete();
        // The report is marked Done first; Success then shows the text and gives the 0.
        EndRoutine(report, RoutineEnd::Done);
        return Success("Registry dump to dumpfile successed.");
    case StagedFile::Commit::CloseFailed:
        return ReportBackupFailure(report, kNotWritten, "Registry write dumpfile failed.");
    case StagedFile::Commit::ReplaceFailed:
        break;
    case StagedFile::Commit::KeptApart:
        return ReportBackupFailure(report, kNotWritten, file.DescribeKeptApart("The new dumpfile"));
    }
    // The target itself cannot be written: the same report as when it
    // cannot be opened.
    return ReportBackupFailure(report, kNotWritten, "Can't open the dumpfile.");
}

HiveRestore RestoreRegistryHive(const char* path, ProgressObserver* progress, RoutineReport* report)
{
    const auto buffer = HiveBuffer();
    if (!buffer) {
        ReportBackupFailure(report, RoutineEnd::NoMemory, "can't alloc memory.");
        return HiveRestore::FailedBeforeFlash;
    }
    // A null path is handled as a file that cannot be opened.
    File file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        ReportBackupFailure(report, RoutineEnd::FileRefused, "Can't open the dumpfile");
        return HiveRestore::FailedBeforeFlash;
    }
    // The whole dump is read before anything is erased; a longer file gives
    // its first hive's worth.
    if (std::fread(buffer.get(), 1, REGISTRY_REGION_SIZE, file.get()) != REGISTRY_REGION_SIZE) {
        ReportBackupFailure(report, RoutineEnd::FileRefused, "Registry read from dumpfile failed.");
        return HiveRestore::FailedBeforeFlash;
    }
    ProgressCounter written(progress, ProgressPhase::Write, REGISTRY_REGION_SIZE);
    // The report's tally, when there is a report, collects how many OS image and registry blocks
    // the write changed.
    switch (WriteChangedBlocks(REGISTRY_REGION_START, REGISTRY_REGION_SIZE, buffer.get(), written,
                               report != nullptr ? &report->changed : nullptr)) {
    case BlockWriteFailure::Clear:
        ReportBackupFailure(report, RoutineEnd::FlashFailed, "Registry clear failed.");
        // These failures come after the flash write has been started, so they give FailedInFlash
        // rather than FailedBeforeFlash.
        return HiveRestore::FailedInFlash;
    case BlockWriteFailure::Program:
        ReportBackupFailure(report, RoutineEnd::FlashFailed, "Registry write flash failed.");
        return HiveRestore::FailedInFlash;
    case BlockWriteFailure::None:
        break;
    }
    written.Complete();
    EndRoutine(report, RoutineEnd::Done);
    Success("Registry restore from dumpfile successed.");
    return HiveRestore::Restored;
}

int RestoreRegistryFromFile(const char* path, ProgressObserver* progress, RoutineReport* report)
{
    // Only Restored gives 0; both failure kinds become -1.
    return RestoreRegistryHive(path, progress, report) == HiveRestore::Restored ? 0 : -1;
}
