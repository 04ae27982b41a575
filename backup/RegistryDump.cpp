#include <cstdio>
#include <memory>
#include <new>

#include "backup/Backup.h"
#include "backup/BackupMessages.h"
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
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[REGISTRY_REGION_SIZE]);
}

}  // namespace

int DumpRegistryToFile(const char* path, ProgressObserver* progress)
{
    // The hive moves in one piece, well under a transfer buffer.
    ProgressCounter read(progress, ProgressPhase::Read, REGISTRY_REGION_SIZE);
    const auto buffer = HiveBuffer();
    if (!buffer)
        return ReportBackupFailure("can't alloc memory.");
    StagedFile file(path);
    if (!file.Open())
        return ReportBackupFailure("Can't open the dumpfile.");
    if (FlashRead(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE, buffer.get()) == 0)
        return ReportBackupFailure("Registry read flash failed.");
    if (std::fwrite(buffer.get(), 1, REGISTRY_REGION_SIZE, file.get()) != REGISTRY_REGION_SIZE)
        return ReportBackupFailure("Registry write dumpfile failed.");
    switch (file.Finish()) {
    case StagedFile::Commit::Done:
        read.Complete();
        return Success("Registry dump to dumpfile successed.");
    case StagedFile::Commit::CloseFailed:
        return ReportBackupFailure("Registry write dumpfile failed.");
    case StagedFile::Commit::ReplaceFailed:
        break;
    }
    // The target itself cannot be written: the same report as when it
    // cannot be opened.
    return ReportBackupFailure("Can't open the dumpfile.");
}

int RestoreRegistryFromFile(const char* path, ProgressObserver* progress)
{
    const auto buffer = HiveBuffer();
    if (!buffer)
        return ReportBackupFailure("can't alloc memory.");
    File file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file)
        return ReportBackupFailure("Can't open the dumpfile");
    // The whole dump is read before anything is erased; a longer file gives
    // its first hive's worth.
    if (std::fread(buffer.get(), 1, REGISTRY_REGION_SIZE, file.get()) != REGISTRY_REGION_SIZE)
        return ReportBackupFailure("Registry read from dumpfile failed.");
    ProgressCounter erased(progress, ProgressPhase::Erase, REGISTRY_REGION_SIZE);
    if (OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE) == 0)
        return ReportBackupFailure("Registry clear failed.");
    erased.Complete();
    ProgressCounter programmed(progress, ProgressPhase::Program, REGISTRY_REGION_SIZE);
    if (FlashProgram(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE, buffer.get()) == 0)
        return ReportBackupFailure("Registry write flash failed.");
    programmed.Complete();
    return Success("Registry restore from dumpfile successed.");
}
