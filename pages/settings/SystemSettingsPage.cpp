#include "pages/settings/SystemSettingsPage.h"

#include <commdlg.h>

#include <cwchar>
#include <optional>
#include <string>
#include <tuple>

#include "ce/Clock.h"
#include "ce/Memory.h"
#include "ce/Process.h"
#include "ce/Registry.h"
#include "ce/Text.h"
#include "framework/ExclusiveWork.h"
#include "framework/Services.h"
#include "pages/ControllerRestart.h"
#include "pages/FlashBusy.h"
#include "pages/RegistrySave.h"
#include "pages/settings/BackupCalls.h"
#include "pages/settings/MemoryDivision.h"
#include "pages/settings/RegistryDefaults.h"
#include "service/Operations.h"

DisplayMode theDisplayMode;

namespace {

constexpr UINT_PTR kPageTimer = 2;
constexpr wchar_t kPartlyWritten[] =
    L"Restore Backup File NG !\nThe flash was partly written, so the controller is not restarted. Repeat Restore "
    L"All with this file: it completes the restore.";
constexpr UINT kPageTimerPeriodMs = 1500;

constexpr wchar_t kDisplayKey[] = L"Drivers\\Display\\MQ200";
constexpr wchar_t kGraphicsKey[] = L"SOFTWARE\\Geode";
constexpr wchar_t kOwnKey[] = L"NORVEX";
constexpr wchar_t kSerialTouchKey[] = L"Drivers\\BuiltIn\\Dmc9x00";
constexpr wchar_t kUsbTouchKey[] = L"Drivers\\USB\\ClientDrivers\\PenMount_USB_HID_Class_Driver\\0";

struct DepthButton {
    int button;
    int bits;
};
constexpr DepthButton kDepthButtons[] = {
    {IDC_SETTINGS_DEPTH16, 16},
    {IDC_SETTINGS_DEPTH24, 24},
    {IDC_SETTINGS_DEPTH32, 32},
};

// The modes the hidden display group offers, by slider position, and the
// depths and frequencies of its two lists, by item.
struct Resolution {
    DWORD width;
    const wchar_t* text;
};
constexpr Resolution kResolutions[] = {
    {320, L"320 x 240 pixels"},
    {640, L"640 x 480 pixels"},
    {800, L"800 x 600 pixels"},
    {1024, L"1024 x 768 pixels"},
};
constexpr DWORD kDepths[] = {2, 4, 8, 16};
constexpr DWORD kFrequencies[] = {50, 60, 70, 75};

template <size_t N>
int IndexOf(const DWORD (&table)[N], DWORD value)
{
    for (size_t i = 0; i < N; ++i)
        if (table[i] == value)
            return static_cast<int>(i);
    return -1;
}

// Reads into a copy, so a value that is missing or too long for four bytes
// leaves the old one whole; a shorter one replaces only its own bytes.
void QueryInto(const ce::RegKey& key, const wchar_t* name, DWORD& value)
{
    DWORD read = value, size = sizeof(read);
    if (key.Query(name, &read, size) == ERROR_SUCCESS)
        value = read;
}

// What a dragged thumb leaves storage beyond what it holds.
constexpr Kilobytes kStorageKeptKB = 32;

std::wstring KilobyteText(Kilobytes kilobytes) { return ce::Format(L"%lldKB", kilobytes); }

// The slider takes ints: the positions of any 32-bit count of pages fit one,
// and so do those of the sums of two of them.
int SliderInt(SliderPosition position) { return static_cast<int>(position); }

// A calibration program writes the points afresh; the old ones must not
// outlive the panel they were taken on.
void ForgetCalibration(const ce::RegKey& key)
{
    key.DeleteValue(L"CalibPoints");
    for (int i = 0; i < 16; ++i) {
        key.DeleteValue(L"X_" + std::to_wstring(i));
        key.DeleteValue(L"Y_" + std::to_wstring(i));
    }
}

// The drivers read these values when the controller starts: they are saved
// before the calibration program runs. A save that fails is told, and the
// calibration still runs: the running drivers use the running registry.
void SaveBeforeCalibrating(HWND owner) { std::ignore = SaveRegistry(owner); }

void StartCalibration(HWND owner, const wchar_t* program)
{
    if (!ce::StartProgram(program))
        fw::ShowMessage(owner, L"CreateProcess failed!!Please Check the driver's path", L"Save Registry",
                        MB_OK | MB_ICONSTOP);
}

// Where the registry dump lives; the user does not choose it.
constexpr char kRegistryDumpPath[] = "\\CompactFlash\\NORVEX\\Tools\\BackUp.REG";
// The 8-bit path buffers of the two system commands, terminator included.
constexpr size_t kBackupPathBytes = 108;
constexpr size_t kRestorePathBytes = 100;

}  // namespace

SystemSettingsPage::SystemSettingsPage() : fw::Dialog(IDD_SYSTEM_SETTINGS) {}

bool SystemSettingsPage::OnInitDialog()
{
    resolutionSlider_.SetRange(0, static_cast<int>(std::size(kResolutions)) - 1, false);
    ShowDisplayMode();
    SyncDisplayModeControls();
    SetItemText(IDC_SETTINGS_BACKUP_PATH, L"\\CompactFlash\\K5t5t_Backup.bak");
    SetUpMemoryDivision();
    // Its ticks only reach the default handling; Confirm Settings stops it.
    StartTimer(kPageTimer, kPageTimerPeriodMs);
    timer_ = kPageTimer;
    return true;
}

const fw::MessageMap& SystemSettingsPage::Messages() const
{
    using Page = SystemSettingsPage;
    static const fw::MessageMap map{
        fw::OnNotify(IDC_SETTINGS_RESOLUTION_SLIDER, NM_CUSTOMDRAW, &Page::OnResolutionCustomDraw),
        fw::OnClicks({IDC_SETTINGS_DEPTH16, IDC_SETTINGS_DEPTH24, IDC_SETTINGS_DEPTH32}, &Page::OnDepth),
        // Only the factory recovery button is marked, in red on red; every
        // other control keeps the usual colours.
        fw::ColourControl(IDC_SETTINGS_RECOVER_FACTORY, fw::kRed, fw::TextBackground::TextColour),
        fw::OnMessage(WM_HSCROLL, &Page::OnHorizontalScroll),
        fw::OnClick(IDC_SETTINGS_CONFIRM, &Page::OnConfirmSettings),
        fw::OnClick(IDC_SETTINGS_DUMP_REGISTRY, &Page::DumpRegistry),
        fw::OnClick(IDC_SETTINGS_RESTORE_REGISTRY, &Page::RestoreRegistry),
        fw::OnClick(IDC_SETTINGS_BACKUP_ALL, &Page::BackupAll),
        fw::OnClick(IDC_SETTINGS_RESTORE_ALL, &Page::RestoreAll),
        fw::OnClick(IDC_SETTINGS_RECOVER_FACTORY, &Page::RecoverFactorySettings),
        fw::OnClick(IDC_SETTINGS_REGISTRY_DEFAULTS, &Page::SetRegistryDefaults),
        fw::OnClick(IDC_SETTINGS_REGISTER_ACTIVEX, &Page::RegisterActiveX),
        fw::OnClick(IDC_SETTINGS_LANGUAGE, &Page::OpenLanguageSettings),
        fw::OnClick(IDC_SETTINGS_TOUCH_RS232, &Page::CalibrateSerialTouch),
        fw::OnClick(IDC_SETTINGS_TOUCH_RS232_ICON, &Page::CalibrateSerialTouch),
        fw::OnClick(IDC_SETTINGS_TOUCH_USB, &Page::CalibrateUsbTouch),
        fw::OnClick(IDC_SETTINGS_TOUCH_USB_ICON, &Page::CalibrateUsbTouch),
    };
    return map;
}

// The slider asks for custom drawing each time it paints, which makes this
// the moment to follow its position with the picture and the text.
LRESULT SystemSettingsPage::OnResolutionCustomDraw(NMHDR&)
{
    const fw::Picture* holders[] = {&picture320x240_, &picture640x480_, &picture800x600_, &picture1024x768_};
    const int position = resolutionSlider_.Position();
    if (position >= 0 && position < static_cast<int>(std::size(kResolutions))) {
        resolutionPicture_.SetBitmap(holders[position]->Bitmap());
        SetItemText(IDC_SETTINGS_RESOLUTION_TEXT, kResolutions[position].text);
    }
    return 0;  // the slider draws itself as usual
}

void SystemSettingsPage::OnDepth(int button)
{
    for (const DepthButton& depth : kDepthButtons)
        if (depth.button == button)
            SetFrameBufferDepth(depth.bits);
}

// Only the end of a thumb drag of the memory slider counts; arrow keys and
// clicks in the channel leave the figures and the moved flag alone. The
// message carries the thumb in 16 bits, which a slider of more than 65,535
// positions outgrows: the slider itself says where the thumb was let go.
fw::Reply SystemSettingsPage::OnHorizontalScroll(WPARAM request, LPARAM control)
{
    if (LOWORD(request) == SB_THUMBPOSITION && reinterpret_cast<HWND>(control) == memorySlider_.hwnd())
        DragMemorySlider(memorySlider_.Position());
    return fw::Default;
}

void SystemSettingsPage::OnConfirmSettings()
{
    if (memorySliderMoved_)
        ApplyMemoryDivision();
    if (timer_) {
        StopTimer(*timer_);
        timer_.reset();
    }
}

void SystemSettingsPage::DumpRegistry()
{
    if (fw::ShowMessage(hwnd(), L"Do you want to Dump the Registries?", L"Save Registry", MB_YESNO | MB_ICONQUESTION) !=
        IDYES)
        return;
    // The routine's own messages are the whole report.
    RunServiceOperation(service::DumpRegistry, kRegistryDumpPath);
}

void SystemSettingsPage::RestoreRegistry()
{
    if (fw::ShowMessage(hwnd(), L"Do you want to Restore the Registries?", L"Save Registry",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const service::Result restored = RunServiceOperation(service::RestoreRegistry, kRegistryDumpPath);
    // Only a changed hive needs the restart that brings the running registry
    // to it; after a dump the flash held already, a refused one or a busy
    // flash, a restart would only lose the settings not yet saved. A hive
    // written part-way is not booted: the running registry stays whole, and
    // the restore (or Confirm Registry) can still be repeated.
    if (service::RestartAfter(restored, service::RestartPromise::WhenChanged))
        RestartController();
}

void SystemSettingsPage::BackupAll()
{
    fw::WaitCursor wait;
    char path[kBackupPathBytes];
    if (!ToBackupPath(ItemText(IDC_SETTINGS_BACKUP_PATH), path, sizeof(path)))
        return;
    const service::Result backup = RunServiceOperation(service::BackupAll, path);
    if (backup.outcome == service::Outcome::Busy)
        return;  // told already; no backup was tried
    if (backup.Done())
        fw::ShowAppMessage(L"BackupAll OK !", MB_OK | MB_ICONINFORMATION);
    else
        fw::ShowAppMessage(L"BackupAll NG !", MB_OK | MB_ICONSTOP);
}

void SystemSettingsPage::RestoreAll()
{
    const std::optional<std::wstring> chosen =
        fw::OpenFileDialog(hwnd(), L"Backup Files(*.bak)|*.bak", OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (!chosen)
        return;
    char path[kRestorePathBytes]{};
    if (!ToBackupPath(*chosen, path, sizeof(path)))
        return;
    SetItemText(IDC_SETTINGS_BACKUP_PATH, *chosen);
    if (fw::ShowAppMessage(L"Please wait about 3 minutes,the halvor will reboot after finish.",
                           MB_OK | MB_ICONINFORMATION) != IDOK)
        return;
    service::Result restore;
    {
        fw::WaitCursor wait;
        restore = RunServiceOperation(service::RestoreAll, path);
        // Another program writes the flash and will restart the controller
        // itself if it must; this restore never began.
        if (restore.outcome == service::Outcome::Busy)
            return;
        if (restore.Done())
            fw::ShowAppMessage(L"Restore Backup File OK !", MB_OK | MB_ICONINFORMATION);
        else if (restore.outcome == service::Outcome::PartlyWritten)
            fw::ShowAppMessage(kPartlyWritten, MB_OK | MB_ICONSTOP);
        else
            fw::ShowAppMessage(L"Restore Backup File NG !", MB_OK | MB_ICONSTOP);
    }
    // The restart the notice announced, whenever the flash holds a whole
    // system (the file's, or the one it held when the file was refused);
    // never into a flash written part-way.
    if (service::RestartAfter(restore, service::RestartPromise::Announced))
        RestartController();
}

void SystemSettingsPage::RecoverFactorySettings()
{
    if (fw::ShowMessage(hwnd(), L"It would recover all your settings to factory default settings, are you sure ?",
                        L"Factory Registry Settings", MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    if (fw::ShowMessage(hwnd(), L"It would take few seconds to recover, please wait !", L"Factory Registry Settings",
                        MB_OK | MB_ICONINFORMATION) != IDOK)
        return;
    const fw::ExclusiveWork alone;
    const service::Result erased = service::RecoverFactorySettings();
    if (erased.outcome == service::Outcome::Busy) {
        ShowFlashBusy();
        return;
    }
    if (erased.outcome == service::Outcome::PartlyWritten)
        fw::ShowMessage(hwnd(), L"ERROR: Registry clear failed.\n", L"ERROR", MB_OK | MB_ICONSTOP);
    // Restarts whatever the erase gave: a partly erased hive is no state to
    // keep running on.
    RestartController();
}

void SystemSettingsPage::SetRegistryDefaults()
{
    WriteRegistryDefaults();
    RegisterActiveX();
}

void SystemSettingsPage::RegisterActiveX() { ce::OpenAndWait(L"\\System_Disk\\Quilmo-P\\Vantu\\RegistryOCX.bat"); }

void SystemSettingsPage::OpenLanguageSettings() { ce::OpenAndWait(L"\\Windows\\intll.cpl"); }

// Choosing the serial panel clears the USB panel's calibration and points
// the serial driver at its port.
void SystemSettingsPage::CalibrateSerialTouch()
{
    if (ce::RegKey usb = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kUsbTouchKey)) {
        ForgetCalibration(usb);
        // Failed writes are not reported, as they never were: the
        // calibration program shows whether the driver took its settings.
        std::ignore = usb.SetDword(L"Mode", 1);
    }
    if (ce::RegKey serial = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kSerialTouchKey))
        std::ignore = serial.SetDword(L"Port", 2);
    SaveBeforeCalibrating(hwnd());
    StartCalibration(hwnd(), L"\\windows\\Calibrate_serial.exe");
}

void SystemSettingsPage::CalibrateUsbTouch()
{
    if (ce::RegKey serial = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kSerialTouchKey)) {
        ForgetCalibration(serial);
        std::ignore = serial.SetDword(L"pmode", 1);
        std::ignore = serial.SetDword(L"Port", 0);
    }
    SaveBeforeCalibrating(hwnd());
    StartCalibration(hwnd(), L"\\windows\\Calibrate_usb.exe");
}

void SystemSettingsPage::ReadDisplayMode()
{
    ce::RegKey key = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kDisplayKey);
    if (!key)
        return;
    QueryInto(key, L"CxScreen", theDisplayMode.CxScreen);
    ce::Pause(10);
    QueryInto(key, L"CyScreen", theDisplayMode.CyScreen);
    ce::Pause(10);
    QueryInto(key, L"Bpp", theDisplayMode.Bpp);
    ce::Pause(10);
    QueryInto(key, L"Freq", theDisplayMode.Freq);
}

void SystemSettingsPage::ShowDisplayMode()
{
    ReadDisplayMode();
    currentResolution_.SetText(ce::Format(L"%d x %d", static_cast<int>(theDisplayMode.CxScreen),
                                          static_cast<int>(theDisplayMode.CyScreen)));
    currentDepth_.SetText(ce::Format(L"%d", static_cast<int>(theDisplayMode.Bpp)));
    currentFrequency_.SetText(ce::Format(L"%d Hz", static_cast<int>(theDisplayMode.Freq)));
}

// The width alone picks the slider position; the height shows only in the
// text.
void SystemSettingsPage::SyncDisplayModeControls()
{
    for (size_t i = 0; i < std::size(kResolutions); ++i)
        if (kResolutions[i].width == theDisplayMode.CxScreen)
            resolutionSlider_.SetPosition(static_cast<int>(i));
    if (const int item = IndexOf(kDepths, theDisplayMode.Bpp); item >= 0)
        depthList_.Select(item);
    if (const int item = IndexOf(kFrequencies, theDisplayMode.Freq); item >= 0)
        frequencyList_.Select(item);
}

// Silent by design: the depth takes effect only after the registry is saved
// and the controller restarted, which Confirm Registry offers.
void SystemSettingsPage::SetFrameBufferDepth(int bits)
{
    if (ce::RegKey key = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kGraphicsKey))
        std::ignore = key.SetBinary16(L"FrameBufferDepth", static_cast<WORD>(bits & 0xFF));
}

void SystemSettingsPage::SetUpMemoryDivision()
{
    MemoryFigures figures;
    if (!ReadMemoryFigures(figures)) {
        // The template's figures would pass for measurements.
        for (int text : {IDC_SETTINGS_STORAGE_ALLOCATED, IDC_SETTINGS_STORAGE_IN_USE, IDC_SETTINGS_PROGRAM_ALLOCATED,
                         IDC_SETTINGS_PROGRAM_IN_USE})
            SetItemText(text, L"");
        return;
    }
    memorySliderMoved_ = false;
    const int positions = SliderInt(PositionOf(figures.totalPages));
    memorySlider_.SetRange(1, positions, false);
    memorySlider_.SetTickFrequency(positions / 75);
    memorySlider_.SetPageSize(3);
    ShowMemoryDivision();
}

// What the platform holds now, whatever was asked of it: the thumb, both
// allocated figures, the band and both in-use figures.
void SystemSettingsPage::ShowMemoryDivision()
{
    MemoryFigures figures;
    if (!ReadMemoryFigures(figures))
        return;
    memorySlider_.SetPosition(SliderInt(PositionOf(figures.storagePages)));
    ShowAllocated(figures.storagePages, figures);
    RefreshMemoryInUse();
}

void SystemSettingsPage::ShowAllocated(PageCount storagePages, const MemoryFigures& figures)
{
    SetItemText(IDC_SETTINGS_STORAGE_ALLOCATED, KilobyteText(storagePages * figures.pageSizeKB));
    SetItemText(IDC_SETTINGS_PROGRAM_ALLOCATED, KilobyteText((figures.totalPages - storagePages) * figures.pageSizeKB));
}

void SystemSettingsPage::RefreshMemoryInUse()
{
    MemoryFigures figures;
    if (!ReadMemoryFigures(figures))
        return;
    const MemoryLimits limits = LimitsOf(figures);
    if (limits.bandLow != shownBandLow_ || limits.bandHigh != shownBandHigh_) {
        memorySlider_.SetSelection(static_cast<int>(limits.bandLow), static_cast<int>(limits.bandHigh), false);
        memorySlider_.Invalidate(true);
        shownBandLow_ = limits.bandLow;
        shownBandHigh_ = limits.bandHigh;
    }
    if (figures.storageInUsePages != shownStorageInUse_) {
        SetItemText(IDC_SETTINGS_STORAGE_IN_USE, KilobyteText(figures.storageInUsePages * figures.pageSizeKB));
        shownStorageInUse_ = figures.storageInUsePages;
    }
    if (figures.programInUsePages != shownProgramInUse_) {
        SetItemText(IDC_SETTINGS_PROGRAM_IN_USE, KilobyteText(figures.programInUsePages * figures.pageSizeKB));
        shownProgramInUse_ = figures.programInUsePages;
    }
}

// The thumb may not leave the band: storage keeps what it holds (and 32 KB
// more), programs keep their share and 128 KB more.
void SystemSettingsPage::DragMemorySlider(int position)
{
    memorySliderMoved_ = true;
    MemoryFigures figures;
    if (!ReadMemoryFigures(figures))
        return;
    const MemoryLimits limits = LimitsOf(figures);
    const SliderPosition minimum = limits.bandLow + kStorageKeptKB / (figures.pageSizeKB * kPagesPerPosition);
    const SliderPosition maximum = limits.bandHigh - PositionOf(limits.reservePages);
    SliderPosition thumb = position;
    if (thumb < minimum)
        thumb = minimum;
    else if (thumb > maximum)
        thumb = maximum;
    memorySlider_.SetPosition(static_cast<int>(thumb), true);
    ShowAllocated(PagesOf(thumb), figures);
}

// Asks for the slider's boundary; when the platform refuses, tries the
// boundaries around it, nearest first, within the band. Whatever the
// outcome, the page then shows the division the platform holds: a refused
// or partly accepted request leaves it elsewhere than the slider was.
void SystemSettingsPage::ApplyMemoryDivision()
{
    PageCount want = PagesOf(memorySlider_.Position());
    MemoryFigures figures;
    if (!ReadMemoryFigures(figures))
        return;
    const MemoryLimits limits = LimitsOf(figures);
    PageCount low = PagesOf(limits.bandLow);
    PageCount high = PagesOf(limits.bandHigh);
    const PageCount reserve = limits.reservePages;
    if (want > high - reserve)
        want = high - reserve;

    if (RequestMemoryDivision(want)) {
        if (ce::RegKey key = ce::RegKey::Open(HKEY_LOCAL_MACHINE, kOwnKey))
            std::ignore = key.SetDword(L"MemDivision", static_cast<DWORD>(want));  // the division has moved all the same
        ShowMemoryDivision();
        return;
    }

    // A search that finds nothing to try leaves the division in force.
    low += kPagesPerPosition;
    high -= kPagesPerPosition;
    for (SliderPosition step = 1;; ++step) {
        const PageCount down = want - PagesOf(step);
        const PageCount up = want + PagesOf(step);
        bool tried = false;
        if (low <= down && down <= high) {
            if (RequestMemoryDivision(down)) {
                // Keep the program reserve below the boundary found, as the
                // first request did; the answer does not matter. Where the
                // reserve is more than lies below, nothing is asked.
                if (down - reserve >= 0)
                    RequestMemoryDivision(down - reserve);
                break;
            }
            tried = true;
        }
        if (low <= up && up <= high) {
            if (RequestMemoryDivision(up))
                break;
            tried = true;
        }
        if (!tried)
            break;
    }

    ShowMemoryDivision();
    RepaintNow();
    ce::Pause(1000);
    fw::ShowAppMessage(L"The boundary has been moved as far as possible. Resetting the device may allow the boundary "
                       L"to be moved further",
                       MB_OK);
}
