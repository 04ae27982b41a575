#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "backup/Backup.h"
#include "backup/BackupMessages.h"
#include "backup/CheckSum.h"
#include "backup/RegionBackup.h"
#include "backup/FileOwner.h"
#include "backup/HeldFile.h"
#include "backup/StagedFile.h"
#include "backup/TransferBuffer.h"
#include "flash/FlashDriver.h"
#include "flash/Progress.h"

namespace {

using StoredCheckSum = std::array<std::uint8_t, 4>;

// Every step moves at most one transfer buffer.
std::uint32_t StepAt(std::uint32_t offset, std::uint32_t size)
{
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(TRANSFER_BUFFER_SIZE), size - offset);
}

// Every transfer is one large block: the stream's own buffer would only add
// a copy of each.
void Unbuffered(std::FILE* file) { std::setvbuf(file, nullptr, _IONBF, 0); }

// The test pass: the file holds `contentSize` bytes and then a CheckSUM that
// matches them. Bytes after the CheckSUM are not looked at.
bool ContentMatchesCheckSum(std::FILE* file, std::uint32_t contentSize, ProgressObserver* progress)
{
    ProgressCounter tested(progress, ProgressPhase::Test, contentSize);
    CheckSum computed;
    for (std::uint32_t offset = 0; offset < contentSize;) {
        const std::uint32_t n = StepAt(offset, contentSize);
        if (std::fread(theTransferBuffer, 1, n, file) != n)
            return false;
        computed.Fold(theTransferBuffer, n, offset);
        offset += n;
        tested.Advance(n);
    }
    StoredCheckSum stored;
    if (std::fread(stored.data(), 1, stored.size(), file) != stored.size())
        return false;
    return computed == stored;
}

// Erases the region block by block, counting each block once it is erased.
bool EraseRegion(FlashRegion region, ProgressObserver* progress)
{
    ProgressCounter erased(progress, ProgressPhase::Erase, region.size);
    std::uint32_t pending = 0;  // the part of the region in the block being erased
    const EraseWalkResult result =
        WalkEraseBlocks(FLASH_BASE, region.start, region.size, [&](const EraseWalkBlock& block) {
            if (!block.overlapsRange)
                return;
            erased.Advance(pending);
            pending = block.span;
        });
    if (result != EraseWalkResult::Done)
        return false;
    erased.Complete();
    return true;
}

}  // namespace

int BackupFlashRegion(const char* path, FlashRegion region, ProgressObserver* progress)
{
    ProgressCounter read(progress, ProgressPhase::Read, region.size);
    CheckSum sum;
    StagedFile file(path);
    if (!file.Open())
        return ReportBackupFailure("ERROR: Can't open File.");
    Unbuffered(file.get());
    for (std::uint32_t offset = 0; offset < region.size;) {
        const std::uint32_t n = StepAt(offset, region.size);
        if (FlashRead(FLASH_BASE, region.start + offset, n, theTransferBuffer) == 0)
            return ReportBackupFailure("ERROR: All system read file failed.");
        sum.Fold(theTransferBuffer, n, offset);
        if (std::fwrite(theTransferBuffer, 1, n, file.get()) != n)
            return ReportBackupFailure("ERROR: All system write dumpfile failed.");
        offset += n;
        read.Advance(n);
    }
    if (std::fwrite(sum.bytes().data(), 1, sum.bytes().size(), file.get()) != sum.bytes().size())
        return ReportBackupFailure("ERROR: write CheckSUM to dumpfile failed.");
    switch (file.Finish()) {
    case StagedFile::Commit::Done:
        return 0;
    case StagedFile::Commit::CloseFailed:
        // Nothing is buffered: a close that fails means the file system could
        // not keep what was written.
        return ReportBackupFailure("ERROR: All system write dumpfile failed.");
    case StagedFile::Commit::ReplaceFailed:
        break;
    }
    // The target itself cannot be written (a folder, a read-only file): the
    // same report as when it cannot be opened.
    return ReportBackupFailure("ERROR: Can't open File.");
}

int VerifyRegionBackup(const char* path, std::uint32_t contentSize, ProgressObserver* progress)
{
    const HeldFile file(path);
    if (!file)
        return -1;
    return ContentMatchesCheckSum(file.get(), contentSize, progress) ? 0 : -1;
}

int RestoreFlashRegion(const char* path, FlashRegion region, ProgressObserver* progress)
{
    // One open for both passes, held against writers, so the file that passed
    // the test is the one programmed, even if another program tries to write
    // it or another file takes its name in between.
    const HeldFile file(path);
    if (!file || !ContentMatchesCheckSum(file.get(), region.size, progress))
        return -1;
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        return ReportBackupFailure("ERROR: Can't open this file!!");
    if (!EraseRegion(region, progress))
        return ReportBackupFailure("ERROR: Allsystem clear failed.");

    // From here on a failure leaves the region partly programmed; the caller
    // restarts the controller whatever the result.
    ProgressCounter programmed(progress, ProgressPhase::Program, region.size);
    CheckSum computed;
    for (std::uint32_t offset = 0; offset < region.size;) {
        const std::uint32_t n = StepAt(offset, region.size);
        if (std::fread(theTransferBuffer, 1, n, file.get()) != n)
            return ReportBackupFailure("ERROR: AllSystem read failed.");
        computed.Fold(theTransferBuffer, n, offset);
        if (FlashProgram(FLASH_BASE, region.start + offset, n, theTransferBuffer) == 0)
            return ReportBackupFailure("ERROR: Allsystem write flash failed.");
        offset += n;
        programmed.Advance(n);
    }
    StoredCheckSum stored;
    if (std::fread(stored.data(), 1, stored.size(), file.get()) != stored.size())
        return ReportBackupFailure("ERROR: CheckSUM read failed.");
    return computed == stored ? 0 : -1;
}

int BackupAllSystem(const char* path, ProgressObserver* progress)
{
    return BackupFlashRegion(path, kSystemRegion, progress);
}

int VerifyBackupFile(const char* path, ProgressObserver* progress)
{
    return VerifyRegionBackup(path, kSystemRegion.size, progress);
}

int RestoreAllSystem(const char* path, ProgressObserver* progress)
{
    return RestoreFlashRegion(path, kSystemRegion, progress);
}
