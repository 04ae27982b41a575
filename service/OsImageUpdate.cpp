#include "service/OsImageUpdate.h"

#include <algorithm>
#include <cstdio>

#include "backup/HeldFile.h"
#include "backup/TransferBuffer.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "service/FlashWriterLock.h"

namespace service {

namespace {

// A record that still fails after this many tries is given up.
constexpr int kProgramAttempts = 6;

// The image file held open, and shut to writers, from its check to the end
// of the write: the file that was checked is the file that is written.
class HeldImage final : public osimage::Input {
public:
    explicit HeldImage(const char* path) : file_(path) {}
    bool IsOpen() const { return static_cast<bool>(file_); }
    std::size_t Read(void* buffer, std::size_t size) override { return std::fread(buffer, 1, size, file_.get()); }
    bool Rewind() override
    {
        std::clearerr(file_.get());
        return std::fseek(file_.get(), 0, SEEK_SET) == 0;
    }
    bool Failed() const override { return std::ferror(file_.get()) != 0; }

private:
    HeldFile file_;
};

class ImageWrite {
public:
    ImageWrite(osimage::Input& image, OsImageUpdateView& view) : image_(image), view_(view) {}
    OsImageUpdate Run();

private:
    void EraseOSRegionWithProgress();
    OsImageUpdate::Outcome WriteRecords(osimage::ImageRecord& record);
    bool ProgramRecord(osimage::ImageReader& reader, const osimage::ImageHeader& header,
                       const osimage::ImageRecord& record);

    osimage::Input& image_;
    OsImageUpdateView& view_;
};

OsImageUpdate ImageWrite::Run()
{
    using Outcome = OsImageUpdate::Outcome;
    // Erasing leaves the controller without an OS until the write ends, so
    // the whole file is read first.
    OsImageUpdate update;
    update.fault = osimage::CheckImage(image_);
    if (update.fault) {
        update.outcome = Outcome::ImageRefused;
        return update;
    }
    if (OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE) == 0)
        view_.RegistryNotCleared();
    view_.EraseStarting();
    EraseOSRegionWithProgress();  // a failed erase shows in the check that follows
    if (CountUnerasedBytes() != 0) {
        update.outcome = Outcome::NotErased;
        return update;
    }
    if (!image_.Rewind()) {
        update.outcome = Outcome::ReadFailed;
        return update;
    }
    update.outcome = WriteRecords(update.record);
    if (update.outcome == Outcome::Written)
        view_.Written();
    return update;
}

// A block that already reads erased is not erased again: an erase costs the
// block one of its limited cycles and the chips a second or so, and the
// check that follows reads the whole region all the same.
void ImageWrite::EraseOSRegionWithProgress()
{
    const EraseWalkResult result = WalkEraseBlocks(
        FLASH_BASE, SYSTEM_REGION_START, OS_REGION_SIZE,
        [this](const EraseWalkBlock& block) { view_.Erasing((block.address - FLASH_BASE) * 100u / OS_REGION_SIZE); },
        ErasedBlocks::Skip);
    if (result == EraseWalkResult::FirstProbeFailed)
        view_.FlashNotFound();
}

// The record loop over an image already checked.
OsImageUpdate::Outcome ImageWrite::WriteRecords(osimage::ImageRecord& record)
{
    using Outcome = OsImageUpdate::Outcome;
    osimage::ImageReader reader(image_);
    osimage::ImageHeader header;
    if (!reader.Begin(header) || header.imageLength == 0)
        return Outcome::ReadFailed;
    std::uint32_t total = 0;
    for (;;) {
        switch (reader.Next(record)) {
        case osimage::ImageReader::Step::End: return Outcome::Written;
        case osimage::ImageReader::Step::Fault: return Outcome::ReadFailed;
        case osimage::ImageReader::Step::Record: break;
        }
        total += record.length;
        view_.Writing(total * 100u / header.imageLength);
        if (!ProgramRecord(reader, header, record))
            return Outcome::ProgramFailed;
        if (!reader.DataComplete() || reader.DataSum() != record.checksum)
            return Outcome::ReadFailed;
    }
}

// A record goes through the shared transfer buffer a piece at a time, each
// piece with its own attempts: no record, however long, needs memory that
// might not be there once the flash has been erased.
bool ImageWrite::ProgramRecord(osimage::ImageReader& reader, const osimage::ImageHeader& header,
                               const osimage::ImageRecord& record)
{
    std::uint32_t destination = osimage::FlashAddressOf(header, record);
    for (;;) {
        const std::size_t piece = reader.ReadData(theTransferBuffer, TRANSFER_BUFFER_SIZE);
        if (piece == 0)
            return true;
        int attempt = 0;
        while (FlashProgram(FLASH_BASE, destination, static_cast<std::uint32_t>(piece), theTransferBuffer) == 0) {
            if (++attempt == kProgramAttempts)
                return false;
        }
        destination += static_cast<std::uint32_t>(piece);
    }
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

std::uint32_t CountUnerasedBytes()
{
    std::uint32_t unerased = 0;
    for (std::uint32_t offset = 0; offset < SYSTEM_REGION_SIZE;) {
        const std::uint32_t n = std::min<std::uint32_t>(TRANSFER_BUFFER_SIZE, SYSTEM_REGION_SIZE - offset);
        // What cannot be read cannot be shown to be erased.
        if (FlashRead(FLASH_BASE, SYSTEM_REGION_START + offset, n, theTransferBuffer) == 0)
            unerased += n;
        else
            unerased += static_cast<std::uint32_t>(
                std::count_if(theTransferBuffer, theTransferBuffer + n, [](std::uint8_t b) { return b != 0xFF; }));
        offset += n;
    }
    return unerased;
}
