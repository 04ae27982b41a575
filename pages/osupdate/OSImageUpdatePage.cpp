#include "pages/osupdate/OSImageUpdatePage.h"

#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "ce/Path.h"
#include "ce/Text.h"
#include "framework/ExclusiveWork.h"
#include "framework/Services.h"
#include "osimage/ImageReader.h"
#include "pages/ControllerRestart.h"
#include "pages/FlashBusy.h"
#include "service/Operations.h"

char theImagePath[IMAGE_PATH_SIZE];
wchar_t theStatusText[STATUS_TEXT_SIZE];

namespace {

constexpr int kPercentMax = 100;

constexpr wchar_t kImageFilter[] = L"OSimage Files(*.bin)|*.bin";
constexpr wchar_t kEraseProgress[] = L"Now Erase Flash Memory --> %d%c done";
constexpr wchar_t kWriteProgress[] = L"Now Write Flash Memory --> %d%c done";
constexpr wchar_t kWriteDone[] = L"Now Write Flash Memory --> 100%c done";
constexpr wchar_t kErrorCaption[] = L"ERROR";

}  // namespace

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
    progress_.SetStep(1);
    progress_.SetRange(0, kPercentMax);

    const service::OsImageUpdate update = service::UpdateOsImage(theImagePath, *this);
    using Outcome = service::OsImageUpdate::Outcome;
    switch (update.outcome) {
    case Outcome::Busy:
        ShowFlashBusy();
        return;
    case Outcome::ImageRefused:
        RefuseImage(update.fault);
        return;
    case Outcome::Unchanged:
        // Nothing was written: the controller goes on running the same OS
        // with its settings, so there is nothing to restart for.
        fw::ShowAppMessage(L"The controller already holds this OS image. Nothing was written, the settings are "
                           L"kept, and the controller is not restarted.",
                           MB_OK | MB_ICONINFORMATION);
        return;
    case Outcome::NoMemory:
        fw::ShowMessage(hwnd(),
                        L"There is not enough memory to write this image. Nothing has been erased. Please close "
                        L"other programs and try again.",
                        kErrorCaption, MB_OK | MB_ICONSTOP);
        return;
    // (A flash that does not answer has been reported by FlashNotFound.)
    case Outcome::FlashNotRead:
    case Outcome::NotErased:
        fw::ShowAppMessage(L"Erase Flash didn't correct!!Please repeat your step again,and contact with NORVEX's "
                           L"service if this message appear again.",
                           MB_OK | MB_ICONSTOP);
        AllowRepeat();
        return;
    case Outcome::ReadFailed:
    case Outcome::ProgramFailed:
        status_.SetText(L"ERROR: Flash failed");
        ReportFailedWrite(update);
        AllowRepeat();
        return;
    case Outcome::Written:
        break;
    }
    if (service::RestartAfter(service::Summary(update), service::RestartPromise::WhenChanged))
        RestartController();
}

// The first block that differs from the image is about to change: from
// here on the flash holds no complete OS until the update ends.
void OSImageUpdatePage::ChangeStarting()
{
    browse_.Enable(false);
    write_.Enable(false);
}

// The registry hive's clear, over the blocks of the hive.
void OSImageUpdatePage::Erasing(std::uint32_t percent) { ShowProgress(kEraseProgress, percent); }

void OSImageUpdatePage::RegistryNotCleared()
{
    fw::ShowMessage(hwnd(), L"ERROR: Registry clear failed.\n", kErrorCaption, MB_OK | MB_ICONSTOP);
}

void OSImageUpdatePage::FlashNotFound()
{
    fw::ShowMessage(hwnd(), L"ERROR: OALFlashErase failed get flash memory info", kErrorCaption, MB_OK | MB_ICONSTOP);
}

// The line and the bar move over the blocks of the OS image region as each
// is found to hold the image, or has been written.
void OSImageUpdatePage::Writing(std::uint32_t percent) { ShowProgress(kWriteProgress, percent); }

void OSImageUpdatePage::Written()
{
    swprintf(theStatusText, STATUS_TEXT_SIZE, kWriteDone, L'%');
    status_.SetText(theStatusText);
    progress_.SetPosition(kPercentMax);
    fw::PumpOneMessage();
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

void OSImageUpdatePage::ReportFailedWrite(const service::OsImageUpdate& update)
{
    const osimage::ImageRecord& record = update.record;
    std::wstring reason = L"The image file could not be read again.";
    if (update.outcome == service::OsImageUpdate::Outcome::ProgramFailed)
        reason = ce::Format(L"The flash block at 0x%08X could not be written.", static_cast<unsigned>(update.flashAddress));
    else if (record.index != 0)
        reason = ce::Format(L"Record %u (address 0x%08X) could not be read again from the image file.",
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
