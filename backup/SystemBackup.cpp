#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "backup/Backup.h"
#include "backup/BackupMessages.h"
#include "backup/BlockWrite.h"
#include "backup/CheckSum.h"
#include "backup/RegionBackup.h"
#include "backup/FileOwner.h"
#include "backup/FileStore.h"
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

// The new file is written beside the earlier one, which stays until the new
// one is whole: the volume must hold a second copy. A volume whose room
// cannot be found out is left to the writes to find out.
bool RoomForBackup(const char* path, std::uint64_t needed)
{
    if (path == nullptr)
        return true;
    const std::optional<std::uint64_t> free = TheFileStore().FreeBytes(path);
    if (!free || *free >= needed)
        return true;
    char text[160];
    std::snprintf(text, sizeof(text),
                  "ERROR: Not enough free space for the backup file: it needs %" PRIu64 " bytes, %" PRIu64
                  " bytes are free.",
                  needed, *free);
    ShowBackupMessage(text, BackupMessageKind::Error);
    return false;
}

// A file that has passed its test, read again from its start: calls
// `step(offset, bytes, count)` for every transfer buffer of the content, in
// order, until it returns false. Gives false when the file cannot be read
// again, after `unreadable` has said so.
template <typename Step, typename Unreadable>
bool ReadContentAgain(std::FILE* file, std::uint32_t contentSize, CheckSum& computed, Step step,
                      Unreadable unreadable)
{
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return unreadable("ERROR: Can't open this file!!");
    for (std::uint32_t offset = 0; offset < contentSize;) {
        const std::uint32_t n = StepAt(offset, contentSize);
        if (std::fread(theTransferBuffer, 1, n, file) != n)
            return unreadable("ERROR: AllSystem read failed.");
        computed.Fold(theTransferBuffer, n, offset);
        if (!step(offset, theTransferBuffer, n))
            return false;
        offset += n;
    }
    return true;
}

}  // namespace

int BackupFlashRegion(const char* path, FlashRegion region, ProgressObserver* progress, RoutineReport* report)
{
    constexpr RoutineEnd kNotWritten = RoutineEnd::FileNotWritten;
    ProgressCounter read(progress, ProgressPhase::Read, region.size);
    CheckSum sum;
    if (!RoomForBackup(path, std::uint64_t{region.size} + sum.bytes().size()))
        return EndRoutine(report, kNotWritten);
    StagedFile file(path);
    if (!file.Open())
        return ReportBackupFailure(report, kNotWritten, "ERROR: Can't open File.");
    Unbuffered(file.get());
    for (std::uint32_t offset = 0; offset < region.size;) {
        const std::uint32_t n = StepAt(offset, region.size);
        if (FlashRead(FLASH_BASE, region.start + offset, n, theTransferBuffer) == 0)
            return ReportBackupFailure(report, RoutineEnd::FlashFailed, "ERROR: All system read file failed.");
        sum.Fold(theTransferBuffer, n, offset);
        if (std::fwrite(theTransferBuffer, 1, n, file.get()) != n)
            return ReportBackupFailure(report, kNotWritten, "ERROR: All system write dumpfile failed.");
        offset += n;
        read.Advance(n);
    }
    if (std::fwrite(sum.bytes().data(), 1, sum.bytes().size(), file.get()) != sum.bytes().size())
        return ReportBackupFailure(report, kNotWritten, "ERROR: write CheckSUM to dumpfile failed.");
    switch (file.Finish()) {
    case StagedFile::Commit::Done:
        return EndRoutine(report, RoutineEnd::Done);
    case StagedFile::Commit::CloseFailed:
        // Nothing is buffered: a close that fails means the file system could
        // not keep what was written.
        return ReportBackupFailure(report, kNotWritten, "ERROR: All system write dumpfile failed.");
    case StagedFile::Commit::ReplaceFailed:
        break;
    case StagedFile::Commit::KeptApart:
        return ReportBackupFailure(report, kNotWritten, file.DescribeKeptApart("ERROR: The new backup file"));
    }
    // The target itself cannot be written (a folder, a read-only file): the
    // same report as when it cannot be opened.
    return ReportBackupFailure(report, kNotWritten, "ERROR: Can't open File.");
}

int VerifyRegionBackup(const char* path, std::uint32_t contentSize, ProgressObserver* progress)
{
    const HeldFile file(path);
    if (!file)
        return -1;
    return ContentMatchesCheckSum(file.get(), contentSize, progress) ? 0 : -1;
}

int RestoreFlashRegion(const char* path, FlashRegion region, ProgressObserver* progress, RoutineReport* report)
{
    // One open for both passes, held against writers, so the file that passed
    // the test is the one programmed, even if another program tries to write
    // it or another file takes its name in between.
    const HeldFile file(path);
    if (!file || !ContentMatchesCheckSum(file.get(), region.size, progress))
        return EndRoutine(report, RoutineEnd::FileRefused);

    // From here on a failure leaves the region partly written; the caller
    // restarts the controller whatever the result.
    ProgressCounter written(progress, ProgressPhase::Write, region.size);
    BlockTally ignored;
    BlockTally& changed = report != nullptr ? report->changed : ignored;
    CheckSum computed;
    int failed = 0;
    const auto fail = [&](RoutineEnd end, std::string_view text) {
        failed = ReportBackupFailure(report, end, text);
        return false;
    };
    const bool whole = ReadContentAgain(file.get(), region.size, computed,
        [&](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t n) {
            switch (WriteChangedBlocks(region.start + offset, n, bytes, written, &changed)) {
            case BlockWriteFailure::Clear: return fail(RoutineEnd::FlashFailed, "ERROR: Allsystem clear failed.");
            case BlockWriteFailure::Program: return fail(RoutineEnd::FlashFailed, "ERROR: Allsystem write flash failed.");
            case BlockWriteFailure::None: break;
            }
            return true;
        },
        [&](std::string_view text) { return fail(RoutineEnd::FileUnreadable, text); });
    if (!whole)
        return failed;
    StoredCheckSum stored;
    if (std::fread(stored.data(), 1, stored.size(), file.get()) != stored.size())
        return ReportBackupFailure(report, RoutineEnd::FileUnreadable, "ERROR: CheckSUM read failed.");
    return EndRoutine(report, computed == stored ? RoutineEnd::Done : RoutineEnd::FileUnreadable);
}

BackupComparison CompareRegionBackup(const char* path, FlashRegion region, ProgressObserver* progress)
{
    BackupComparison comparison;
    const HeldFile file(path);
    if (!file || !ContentMatchesCheckSum(file.get(), region.size, progress))
        return comparison;

    ProgressCounter compared(progress, ProgressPhase::Compare, region.size);
    CheckSum computed;
    FlashUpdateResult result = FlashUpdateResult::Done;
    const auto count = [&](const FlashUpdateBlock& block) {
        compared.Advance(block.rangeBytes);
        comparison.Count(block);
    };
    const bool whole = ReadContentAgain(file.get(), region.size, computed,
        [&](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t n) {
            result = FlashUpdate(FLASH_BASE, region.start + offset, n, bytes, count, FlashUpdateMode::Compare);
            return result == FlashUpdateResult::Done;
        },
        [](std::string_view) { return false; });
    using Outcome = BackupComparison::Outcome;
    StoredCheckSum stored;
    if (!whole)
        comparison.outcome = result == FlashUpdateResult::Done ? Outcome::FileUnreadable : Outcome::FlashUnreadable;
    else if (std::fread(stored.data(), 1, stored.size(), file.get()) != stored.size())
        comparison.outcome = Outcome::FileUnreadable;
    else
        comparison.outcome = computed == stored ? Outcome::Compared : Outcome::FileRefused;
    return comparison;
}

int BackupAllSystem(const char* path, ProgressObserver* progress, RoutineReport* report)
{
    return BackupFlashRegion(path, kSystemRegion, progress, report);
}

int VerifyBackupFile(const char* path, ProgressObserver* progress)
{
    return VerifyRegionBackup(path, kSystemRegion.size, progress);
}

int RestoreAllSystem(const char* path, ProgressObserver* progress, RoutineReport* report)
{
    return RestoreFlashRegion(path, kSystemRegion, progress, report);
}

BackupComparison CompareBackupWithFlash(const char* path, ProgressObserver* progress)
{
    return CompareRegionBackup(path, kSystemRegion, progress);
}
