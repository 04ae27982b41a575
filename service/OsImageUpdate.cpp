#include "service/OsImageUpdate.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <optional>

#include "backup/BlockWrite.h"
#include "backup/HeldFile.h"
#include "backup/TransferBuffer.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "flash/Progress.h"
#include "osimage/ImageTarget.h"
#include "service/FlashWriterLock.h"

namespace service {

namespace {

// A stretch of flash that still fails after this many tries is given up.
constexpr int kWriteAttempts = 6;

// The OS image region is compared and written a transfer buffer at a time.
constexpr std::uint32_t kWindow = TRANSFER_BUFFER_SIZE;
constexpr std::uint32_t kWindows = (OS_REGION_SIZE + kWindow - 1) / kWindow;

// The image file held open, and shut to writers, from its check to the end
// of the write: the file that was checked is the file that is written.
class HeldImage final : public osimage::Input {
public:
    explicit HeldImage(const char* path) : file_(path) {}
    bool IsOpen() const { return static_cast<bool>(file_); }
    std::size_t Read(void* buffer, std::size_t size) override { return std::fread(buffer, 1, size, file_.get()); }
    bool Rewind() override { return Seek(0); }
    bool Seek(std::uint64_t offset) override
    {
        // A long reaches 2 GiB on the controller, far beyond any image whose
        // records fit the OS image region.
        if (offset > 0x7FFFFFFFu)
            return false;
        std::clearerr(file_.get());
        return std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) == 0;
    }
    bool Failed() const override { return std::ferror(file_.get()) != 0; }

private:
    HeldFile file_;
};

// The progress of the hive's clear and of the block pass, in the view's terms.
class ShownProgress final : public ProgressObserver {
public:
    explicit ShownProgress(OsImageUpdateView& view) : view_(view) {}
    void Report(ProgressPhase phase, unsigned percent) override
    {
        if (phase == ProgressPhase::Erase)
            view_.Erasing(percent);
        else
            view_.Writing(percent);
    }

private:
    OsImageUpdateView& view_;
};

class ImageWrite {
public:
    ImageWrite(osimage::Input& image, OsImageUpdateView& view)
        : image_(image), view_(view), shown_(view)
    {
    }
    OsImageUpdate Run();

private:
    using Outcome = OsImageUpdate::Outcome;
    static std::uint32_t WindowStart(std::uint32_t window) { return window * kWindow; }
    static std::uint32_t WindowSize(std::uint32_t window) { return std::min(kWindow, OS_REGION_SIZE - window * kWindow); }

    // Each step gives false when the update stops there, its outcome set.
    bool FindDifferingWindows();
    bool ClearHive();
    bool WriteWindow(std::uint32_t window);
    bool Stop(Outcome outcome)
    {
        update_.outcome = outcome;
        return false;
    }
    void Tally(const BlockTally& part, std::uint32_t& regionBlocks);
    static bool HoldsTarget(std::uint32_t start, std::uint32_t length, const std::uint8_t* target);

    osimage::Input& image_;
    OsImageUpdateView& view_;
    osimage::ImageTarget target_;
    ShownProgress shown_;
    // Every block of the OS image region counts once: when it is found to
    // hold its target, or once it has been written. Shown from the first
    // block on: a refused image shows nothing.
    std::optional<ProgressCounter> passed_;
    std::bitset<kWindows> differing_;
    OsImageUpdate update_;
};

OsImageUpdate ImageWrite::Run()
{
    // Nothing is touched before the whole file has been read and found sound.
    switch (target_.Take(image_, update_.fault)) {
    case osimage::ImageTarget::Check::Sound: break;
    case osimage::ImageTarget::Check::Refused: update_.outcome = Outcome::ImageRefused; return update_;
    case osimage::ImageTarget::Check::NoMemory: update_.outcome = Outcome::NoMemory; return update_;
    }
    // The flash is read against the image before anything changes: only
    // then is it known whether the hive must go.
    passed_.emplace(&shown_, ProgressPhase::Write, OS_REGION_SIZE);
    if (!FindDifferingWindows())
        return update_;
    if (differing_.none()) {
        update_.outcome = Outcome::Unchanged;
        return update_;
    }
    view_.ChangeStarting();
    // The hive goes first: a cut after the OS has changed must not leave the
    // new OS over the old hive, which an update repeated then would keep.
    if (!ClearHive())
        return update_;
    for (std::uint32_t window = 0; window < kWindows; ++window) {
        if (differing_[window] && !WriteWindow(window))
            return update_;
    }
    update_.outcome = Outcome::Written;
    view_.Written();
    return update_;
}

// The whole OS image region, read once against the image; each record's
// data is added up on the way, as the check did.
bool ImageWrite::FindDifferingWindows()
{
    for (std::uint32_t window = 0; window < kWindows; ++window) {
        const std::uint32_t start = SYSTEM_REGION_START + WindowStart(window);
        // Nothing has changed yet: a file that reads otherwise than it
        // did in the check is refused.
        if (!target_.Fill(WindowStart(window), WindowSize(window), theTransferBuffer, osimage::ImageTarget::Sums::Verify)) {
            update_.fault = target_.fault();
            return Stop(Outcome::ImageRefused);
        }
        const FlashUpdateResult result = FlashUpdate(
            FLASH_BASE, start, WindowSize(window), theTransferBuffer,
            [&](const FlashUpdateBlock& block) {
                if (block.change == BlockChange::None)
                    passed_->Advance(block.rangeBytes);
                else
                    differing_[window] = true;
            },
            FlashUpdateMode::Compare);
        if (result == FlashUpdateResult::FirstProbeFailed)
            view_.FlashNotFound();
        // Only read so far: the flash is as it was.
        if (result != FlashUpdateResult::Done)
            return Stop(Outcome::FlashNotRead);
    }
    return true;
}

bool ImageWrite::ClearHive()
{
    ProgressCounter erased(&shown_, ProgressPhase::Erase, REGISTRY_REGION_SIZE);
    BlockTally hive;
    const BlockWriteFailure failure = ClearRegistryHive(erased, &hive);
    Tally(hive, update_.blocks.registryBlocks);
    // The clear left the transfer buffer holding the hive's target.
    if (failure != BlockWriteFailure::None || !HoldsTarget(REGISTRY_REGION_START, REGISTRY_REGION_SIZE, theTransferBuffer)) {
        view_.RegistryNotCleared();
        return Stop(Outcome::NotErased);
    }
    return true;
}

// A stretch that fails is tried again: blocks it already brought to their
// target are left alone the second time.
bool ImageWrite::WriteWindow(std::uint32_t window)
{
    const std::uint32_t start = SYSTEM_REGION_START + WindowStart(window);
    const std::uint32_t size = WindowSize(window);
    if (!target_.Fill(WindowStart(window), size, theTransferBuffer)) {
        update_.record = target_.fault().record;
        return Stop(Outcome::ReadFailed);
    }
    FlashUpdateResult result = FlashUpdateResult::Done;
    std::uint32_t reached = start;
    BlockTally written;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        result = FlashUpdate(FLASH_BASE, start, size, theTransferBuffer, [&](const FlashUpdateBlock& block) {
            reached = std::max(start, block.address + block.span);
            if (block.change == BlockChange::None)
                return;
            passed_->Advance(block.rangeBytes);
            written.Count(block);
        });
        if (result == FlashUpdateResult::Done)
            break;
    }
    Tally(written, update_.blocks.osImageBlocks);
    switch (result) {
    case FlashUpdateResult::Done: break;
    case FlashUpdateResult::ProgramFailed:
    case FlashUpdateResult::OutOfMemory:
        update_.flashAddress = std::min(reached, start + size - 1);
        return Stop(Outcome::ProgramFailed);
    default: return Stop(Outcome::NotErased);
    }
    // The erase check: each block written reads as its target.
    return HoldsTarget(start, size, theTransferBuffer) || Stop(Outcome::NotErased);
}

// Blocks are counted by the region written, so a block that holds the end
// of the OS and the start of the hive counts in each region it changed in.
void ImageWrite::Tally(const BlockTally& part, std::uint32_t& regionBlocks)
{
    regionBlocks += part.osImageBlocks + part.registryBlocks;
    update_.blocks.blockErases += part.blockErases;
    update_.blocks.chipMicroseconds += part.chipMicroseconds;
}

bool ImageWrite::HoldsTarget(std::uint32_t start, std::uint32_t length, const std::uint8_t* target)
{
    bool holds = true;
    const FlashUpdateResult result = FlashUpdate(
        FLASH_BASE, start, length, target,
        [&](const FlashUpdateBlock& block) { holds = holds && block.change == BlockChange::None; },
        FlashUpdateMode::Compare);
    return result == FlashUpdateResult::Done && holds;
}

}  // namespace

OsImageUpdate UpdateOsImage(const char* path, OsImageUpdateView& view)
{
    const FlashWriterLock lock;
    if (!lock.Held())
        return {};
    HeldImage image(path);
    if (!image.IsOpen()) {
        OsImageUpdate refused;
        refused.outcome = OsImageUpdate::Outcome::ImageRefused;
        refused.fault.kind = osimage::FaultKind::CannotOpen;
        return refused;
    }
    return ImageWrite(image, view).Run();
}

}  // namespace service
