#include "pages/osupdate/OSImageUpdatePage.h"

#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "backup/TransferBuffer.h"
#include "ce/File.h"
#include "ce/Path.h"
#include "ce/Text.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "framework/ExclusiveWork.h"
#include "framework/Services.h"
#include "osimage/ImageReader.h"
#include "platform/PlatformLibrary.h"

char theImagePath[IMAGE_PATH_SIZE];
wchar_t theStatusText[STATUS_TEXT_SIZE];

namespace {

constexpr int kPercentMax = 100;
// A record that still fails after this many tries is given up.
constexpr int kProgramAttempts = 6;

constexpr wchar_t kImageFilter[] = L"OSimage Files(*.bin)|*.bin";
constexpr wchar_t kEraseProgress[] = L"Now Erase Flash Memory --> %d%c done";
constexpr wchar_t kWriteProgress[] = L"Now Write Flash Memory --> %d%c done";
constexpr wchar_t kWriteDone[] = L"Now Write Flash Memory --> 100%c done";
constexpr wchar_t kErrorCaption[] = L"ERROR";

// The image file held open from its check to the end of the write.
class HeldImage final : public osimage::Input {
public:
    explicit HeldImage(const char* path) : file_(ce::ReadOnlyFile::Open(path)) {}
    bool IsOpen() const { return static_cast<bool>(file_); }
    std::size_t Read(void* buffer, std::size_t size) override { return file_.Read(buffer, size); }
    bool Rewind() override { return file_.Rewind(); }
    bool Failed() const override { return file_.Failed(); }
    void Close() { file_.Close(); }

private:
    ce::ReadOnlyFile file_;
};

}  // namespace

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

OSImageUpdatePage::OSImageUpdatePage() : fw::Dialog(IDD_OS_IMAGE_UPDATE) {}

const fw::MessageMap& OSImageUpdatePage::Messages() const
{
    using Page = OSImageUpdatePage;
    static const fw::MessageMap map{
        fw::OnClick(IDC_OSUPDATE_BROWSE, &Page::OnBrowse),
        fw::OnClick(IDC_OSUPDATE_WRITE, &Page::OnWriteToFlash),
        // Only the status line is drawn differently: red, on whatever lies
        // behind it.
        fw::ColourControl(IDC_OSUPDATE_STATUS, fw::kRed, fw::TextBackground::Transparent),
    };
    return map;
}

void OSImageUpdatePage::OnBrowse()
{
    const auto chosen = fw::OpenFileDialog(nullptr, kImageFilter, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (!chosen)
        return;
    SetItemText(IDC_OSUPDATE_PATH, *chosen);
    // The file routines take 8-bit paths of fewer than 100 characters: a
    // path that would be cut or changed on the way names another file.
    if (!ce::IsEightBit(*chosen)) {
        write_.Enable(false);
        fw::ShowMessage(hwnd(),
                        L"The path of the chosen file has characters that cannot be used here. Please select a file "
                        L"whose path has only Western European characters.",
                        kErrorCaption, MB_OK | MB_ICONSTOP);
        return;
    }
    if (!ce::ToNarrowPath(*chosen, theImagePath, sizeof theImagePath)) {
        write_.Enable(false);
        fw::ShowMessage(hwnd(),
                        L"The path of the chosen file is too long: it may have at most 99 characters. Please select "
                        L"a file with a shorter path.",
                        kErrorCaption, MB_OK | MB_ICONSTOP);
        return;
    }
    if (osimage::CheckImageSignature(theImagePath) == 0) {
        fw::ShowMessage(hwnd(), L"This is not a bin image,Please select another file.", kErrorCaption,
                        MB_OK | MB_ICONSTOP);
        write_.Enable(false);
        return;
    }
    write_.Enable();
}

void OSImageUpdatePage::OnWriteToFlash()
{
    // The write pumps messages; no other command of the program may start
    // before it has ended, this page's Write and Browse included, whether
    // clicked, queued before or posted by another program meanwhile.
    const fw::ExclusiveWork alone;
    fw::WaitCursor wait;

    // Erasing leaves the controller without an OS until the write ends, so
    // the whole file is read first, and held open until the write is done:
    // the file that was checked is the file that is written.
    HeldImage image(theImagePath);
    osimage::ImageFault fault;
    fault.kind = osimage::FaultKind::CannotOpen;
    if (image.IsOpen())
        fault = osimage::CheckImage(image);
    if (fault) {
        RefuseImage(fault);
        return;
    }

    if (OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE) == 0)
        fw::ShowMessage(hwnd(), L"ERROR: Registry clear failed.\n", kErrorCaption, MB_OK | MB_ICONSTOP);
    browse_.Enable(false);
    write_.Enable(false);
    EraseOSRegionWithProgress();  // a failed erase shows in the check that follows
    if (CountUnerasedBytes() != 0) {
        fw::ShowAppMessage(L"Erase Flash didn't correct!!Please repeat your step again,and contact with NORVEX's "
                           L"service if this message appear again.",
                           MB_OK | MB_ICONSTOP);
        AllowRepeat();
        return;
    }

    progress_.SetRange(0, kPercentMax);
    image.Rewind();
    osimage::ImageReader reader(image);
    osimage::ImageRecord record;
    const WriteFailure failure = WriteRecords(reader, record);
    if (failure != WriteFailure::None) {
        status_.SetText(L"ERROR: Flash failed");
        ReportFailedWrite(failure, record);
        AllowRepeat();
        return;
    }

    swprintf(theStatusText, STATUS_TEXT_SIZE, kWriteDone, L'%');
    status_.SetText(theStatusText);
    progress_.SetPosition(kPercentMax);
    fw::PumpOneMessage();
    image.Close();
    platform::Platform().Reset_Halvor();
}

// The percent counts from the flash base, not from the region: it passes
// the boot area first and can end above 100, where the bar stays full.
// A block that already reads erased is not erased again: an erase costs the
// block one of its limited cycles and the chips a second or so, and the
// check that follows reads the whole region all the same.
int OSImageUpdatePage::EraseOSRegionWithProgress()
{
    progress_.SetStep(1);
    progress_.SetRange(0, kPercentMax);
    const EraseWalkResult result = WalkEraseBlocks(
        FLASH_BASE, SYSTEM_REGION_START, OS_REGION_SIZE,
        [this](const EraseWalkBlock& block) {
            ShowProgress(kEraseProgress, (block.address - FLASH_BASE) * 100u / OS_REGION_SIZE);
        },
        ErasedBlocks::Skip);
    if (result == EraseWalkResult::FirstProbeFailed) {
        fw::ShowMessage(hwnd(), L"ERROR: OALFlashErase failed get flash memory info", kErrorCaption,
                        MB_OK | MB_ICONSTOP);
        return 0;
    }
    return result == EraseWalkResult::Done ? 1 : 0;
}

// The record loop over an image already checked. The line and the bar move
// before each record is programmed, so the percent shown includes it.
OSImageUpdatePage::WriteFailure OSImageUpdatePage::WriteRecords(osimage::ImageReader& reader,
                                                                osimage::ImageRecord& record)
{
    osimage::ImageHeader header;
    if (!reader.Begin(header) || header.imageLength == 0)
        return WriteFailure::Read;
    std::uint32_t total = 0;
    for (;;) {
        switch (reader.Next(record)) {
        case osimage::ImageReader::Step::End: return WriteFailure::None;
        case osimage::ImageReader::Step::Fault: return WriteFailure::Read;
        case osimage::ImageReader::Step::Record: break;
        }
        total += record.length;
        ShowProgress(kWriteProgress, total * 100u / header.imageLength);
        if (!ProgramRecord(reader, header, record))
            return WriteFailure::Program;
        if (!reader.DataComplete() || reader.DataSum() != record.checksum)
            return WriteFailure::Read;
    }
}

// A record goes through the shared transfer buffer a piece at a time, each
// piece with its own attempts: no record, however long, needs memory that
// might not be there once the flash has been erased.
bool OSImageUpdatePage::ProgramRecord(osimage::ImageReader& reader, const osimage::ImageHeader& header,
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

void OSImageUpdatePage::ShowProgress(const wchar_t* format, std::uint32_t percent)
{
    swprintf(theStatusText, STATUS_TEXT_SIZE, format, static_cast<int>(percent), L'%');
    status_.SetText(theStatusText);
    progress_.SetPosition(static_cast<int>(percent));
    fw::PumpOneMessage();
}

void OSImageUpdatePage::RefuseImage(const osimage::ImageFault& fault)
{
    write_.Enable(false);
    fw::ShowMessage(hwnd(),
                    L"This image cannot be written to flash. " + ce::Widen(osimage::Describe(fault))
                        + L"\nNothing has been erased. Please select another file.",
                    kErrorCaption, MB_OK | MB_ICONSTOP);
}

void OSImageUpdatePage::ReportFailedWrite(WriteFailure failure, const osimage::ImageRecord& record)
{
    std::wstring reason = L"The image file could not be read again.";
    if (record.index != 0)
        reason = ce::Format(failure == WriteFailure::Program
                                ? L"Record %u (address 0x%08X) could not be written to flash."
                                : L"Record %u (address 0x%08X) could not be read again from the image file.",
                            static_cast<unsigned>(record.index), static_cast<unsigned>(record.address));
    fw::ShowMessage(hwnd(),
                    std::wstring(L"The OS image update failed. ") + reason
                        + L"\nThe controller has no complete OS now: repeat the update before you switch it off.",
                    kErrorCaption, MB_OK | MB_ICONSTOP);
}

// After a write that stopped on the way, the flash holds no complete OS:
// the user must be able to start again at once, with this file or another.
void OSImageUpdatePage::AllowRepeat()
{
    browse_.Enable();
    write_.Enable();
}
