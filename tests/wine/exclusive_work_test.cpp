#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/LauncherDialog.h"
#include "backup/BackupMessages.h"
#include "flash/FlashBus.h"
#include "flash/FlashMap.h"
#include "framework/Services.h"
#include "osimage/ImageWriter.h"
#include "pages/ControllerRestart.h"
#include "resources/resource.h"
#include "service/FlashWriterLock.h"
#include "shell/Windows.h"
#include "sim/nor/NorFlashEmulator.h"
#include "support/Fakes.h"
#include "support/ScratchRegistry.h"

using testing_support::DrainMessages;
using testing_support::ScratchRegistry;
using testing_support::Seams;

namespace {

constexpr std::uint32_t kImageStart = 0x80001000;
constexpr int kOsTab = 1;
constexpr int kSlotsTab = 3;
constexpr int kMaintenanceTab = 5;

// A press and release of the left button at a point of the screen, as the
// mouse driver delivers them: Windows decides which window gets them.
void ClickAt(POINT at)
{
    SetCursorPos(at.x, at.y);
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
    DrainMessages();
}

POINT CentreOf(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT CentreOfTab(HWND tab, int index)
{
    RECT r{};
    TabCtrl_GetItemRect(tab, index, &r);
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tab, &centre);
    return centre;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring TempFile(const wchar_t* name)
{
    wchar_t temp[MAX_PATH]{};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + std::to_wstring(GetCurrentProcessId()) + name;
}

void WriteBytes(const std::wstring& path, const std::vector<std::uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// Every text a control is given, with whether the window it sits in took
// input at that moment.
class TextRecorder {
public:
    explicit TextRecorder(HWND control, HWND window) : control_(control), window_(window)
    {
        SetPropW(control_, kSelf, this);
        previous_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(control_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TextRecorder::Proc)));
    }
    ~TextRecorder()
    {
        SetWindowLongPtrW(control_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        RemovePropW(control_, kSelf);
    }
    TextRecorder(const TextRecorder&) = delete;
    TextRecorder& operator=(const TextRecorder&) = delete;

    struct Seen {
        std::wstring text;
        bool windowEnabled;
    };
    std::vector<Seen> seen;
    std::function<void()> onText;

private:
    static constexpr wchar_t kSelf[] = L"TextRecorder";
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l)
    {
        auto* self = static_cast<TextRecorder*>(GetPropW(hwnd, kSelf));
        if (message == WM_SETTEXT) {
            self->seen.push_back({reinterpret_cast<const wchar_t*>(l), IsWindowEnabled(self->window_) != FALSE});
            if (self->onText)
                self->onText();
        }
        return CallWindowProcW(self->previous_, hwnd, message, w, l);
    }

    HWND control_;
    HWND window_;
    WNDPROC previous_ = nullptr;
};

// The flash's writer lock in another thread's hands for the object's life,
// as another program of the controller holds it while it writes the flash:
// the lock belongs to a thread, so this thread cannot have it meanwhile.
class WriterElsewhere {
public:
    WriterElsewhere()
        : thread_([this] {
              const service::FlashWriterLock lock;
              held_.set_value(lock.Held());
              release_.get_future().wait();
          })
    {
        held = held_.get_future().get();
    }
    ~WriterElsewhere()
    {
        release_.set_value();
        thread_.join();
    }
    WriterElsewhere(const WriterElsewhere&) = delete;
    WriterElsewhere& operator=(const WriterElsewhere&) = delete;

    bool held = false;

private:
    std::promise<bool> held_;
    std::promise<void> release_;
    std::thread thread_;
};

// The program as a technician has it: the launcher and both windows in
// service mode, the General Setting window in front on its OS image tab,
// over a flash of emulated chips.
class ExclusiveWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        fw::SetApplicationTitle(L"Cormadil");
        // Clicks follow each other on the same places faster than a person's:
        // none of them may count as a double click.
        doubleClickTime = GetDoubleClickTime();
        SetDoubleClickTime(1);
        theGeneralSettingWindow.EnableServiceMode();
        ASSERT_TRUE(launcher.Create());
        launcher.Show();
        theGeneralSettingWindow.Show();
        // Side by side, so that every click has one window under it.
        RECT launcherRect{};
        SetWindowPos(launcher.hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
        GetWindowRect(launcher.hwnd(), &launcherRect);
        SetWindowPos(theGeneralSettingWindow.hwnd(), HWND_TOP, launcherRect.right + 10, 0, 0, 0, SWP_NOSIZE);
        ChooseTab(kOsTab);
        DrainMessages();
        seams.clock.onPause = [this] {
            if (duringWork)
                std::exchange(duringWork, nullptr)();
        };
    }
    void TearDown() override
    {
        launcher.End(IDCANCEL);
        theGeneralSettingWindow.End(IDOK);
        theSystemConfigurationWindow.End(IDOK);
        DeleteFileW(image.c_str());
        DeleteFileW(backup.c_str());
        DrainMessages();
        SetDoubleClickTime(doubleClickTime);
    }

    HWND Tab() const { return GetDlgItem(theGeneralSettingWindow.hwnd(), IDC_GS_TAB); }
    int Selected() const { return TabCtrl_GetCurSel(Tab()); }
    void ChooseTab(int index) const { SendMessageW(Tab(), TCM_SETCURFOCUS, index, 0); }
    HWND Page(int index) const { return theGeneralSettingWindow.pages().at(static_cast<size_t>(index))->hwnd(); }
    void Click(HWND dialog, int id) const
    {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    HWND LauncherBall() const { return GetDlgItem(launcher.hwnd(), IDC_LAUNCHER_BALL_INFORMATION); }

    // Everything a person can reach with the mouse, once: a tab, a launcher
    // picture, and Backup All on the Maintenance page as it lies in front.
    void TryEveryWayIn()
    {
        ClickAt(CentreOfTab(Tab(), kSlotsTab));
        ClickAt(CentreOf(LauncherBall()));
        SetWindowPos(Page(kMaintenanceTab), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        ClickAt(CentreOf(GetDlgItem(Page(kMaintenanceTab), IDC_MAINT_BACKUP_ALL)));
        ShowWindow(Page(kMaintenanceTab), SW_HIDE);
        // And what another program can send or post: a tab chosen, a restore
        // of the registry.
        SendMessageW(Tab(), TCM_SETCURFOCUS, kSlotsTab, 0);
        PostMessageW(Page(0), WM_COMMAND, MAKEWPARAM(IDC_SETTINGS_RESTORE_REGISTRY, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(Page(0), IDC_SETTINGS_RESTORE_REGISTRY)));
        DrainMessages();
    }

    // The Maintenance page in view, with a backup of the flash made from it.
    HWND MaintenanceWithBackup()
    {
        ChooseTab(kMaintenanceTab);
        SetWindowTextW(GetDlgItem(Page(0), IDC_SETTINGS_BACKUP_PATH), backup.c_str());
        Click(Page(kMaintenanceTab), IDC_MAINT_BACKUP_ALL);
        return Page(kMaintenanceTab);
    }

    void WriteImage()
    {
        seams.files.Answer(image);
        Click(Page(kOsTab), IDC_OSUPDATE_BROWSE);
        ASSERT_TRUE(IsWindowEnabled(GetDlgItem(Page(kOsTab), IDC_OSUPDATE_WRITE)));
        Click(Page(kOsTab), IDC_OSUPDATE_WRITE);
    }

    ScratchRegistry registry;
    Seams seams;
    norsim::NorFlashEmulator flash{*norsim::ParseFlashLayout("2x28F128J3")};
    ScopedFlashBus bus{&flash};
    LauncherDialog launcher;
    std::wstring image = TempFile(L"exclusive.bin");
    std::wstring backup = TempFile(L"exclusive.bak");
    std::function<void()> duringWork;
    UINT doubleClickTime = 0;
};

// The ways in work when nothing runs: the test clicks where a person would.
TEST_F(ExclusiveWork, TheClicksReachTheProgramWhenNothingRuns)
{
    ClickAt(CentreOfTab(Tab(), kSlotsTab));
    EXPECT_EQ(Selected(), kSlotsTab);
    ChooseTab(kMaintenanceTab);
    SetWindowTextW(GetDlgItem(Page(0), IDC_SETTINGS_BACKUP_PATH), backup.c_str());
    ClickAt(CentreOf(GetDlgItem(Page(kMaintenanceTab), IDC_MAINT_BACKUP_ALL)));
    EXPECT_TRUE(FileExists(backup));
    ClickAt(CentreOf(LauncherBall()));
    EXPECT_TRUE(theSystemConfigurationWindow.IsVisible());
    EXPECT_FALSE(theGeneralSettingWindow.IsVisible());
}

// While the OS image is written, nothing a person or another program does
// starts anything; afterwards, whether the write succeeded or failed, every
// window takes input again.
TEST_F(ExclusiveWork, AnOsWriteShutsOutEveryOtherCommandUntilItEnds)
{
    SetWindowTextW(GetDlgItem(Page(0), IDC_SETTINGS_BACKUP_PATH), backup.c_str());
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case& c : {Case{"a write that fails", true}, Case{"a write that succeeds", false}}) {
        SCOPED_TRACE(c.name);
        const std::vector<osimage::RecordData> records{{kImageStart, {0x01, 0x02, 0xFF}}};
        WriteBytes(image, osimage::MakeImage(kImageStart, records));
        if (c.fails)
            flash.failUnitProgram(SYSTEM_REGION_START, norsim::FaultRepeat::Always);
        seams.platform.calls.clear();
        seams.boxes.shown.clear();
        bool tried = false;
        duringWork = [&] {
            EXPECT_FALSE(IsWindowEnabled(theGeneralSettingWindow.hwnd()));
            EXPECT_FALSE(IsWindowEnabled(launcher.hwnd()));
            TryEveryWayIn();
            tried = true;
        };
        WriteImage();
        ASSERT_TRUE(tried);

        EXPECT_EQ(Selected(), kOsTab);
        EXPECT_TRUE(theGeneralSettingWindow.IsVisible());
        EXPECT_FALSE(theSystemConfigurationWindow.IsVisible());
        EXPECT_FALSE(FileExists(backup));
        EXPECT_EQ(seams.platform.Count("Reset_Halvor"), c.fails ? 0 : 1);
        EXPECT_EQ(seams.boxes.shown.size(), c.fails ? 1u : 0u) << "only the write's own message";
        for (HWND window : {launcher.hwnd(), theGeneralSettingWindow.hwnd(), theSystemConfigurationWindow.hwnd()})
            EXPECT_TRUE(IsWindowEnabled(window));
        ClickAt(CentreOfTab(Tab(), kSlotsTab));
        EXPECT_EQ(Selected(), kSlotsTab);
        ClickAt(CentreOfTab(Tab(), kOsTab));
        EXPECT_EQ(Selected(), kOsTab);
        flash.clearFaults();
    }
}

// A backup command started from the Maintenance page shows its progress
// there, up to 100, while the program is shut to other input.
TEST_F(ExclusiveWork, BackupAllShowsItsProgressOnTheMaintenancePage)
{
    ChooseTab(kMaintenanceTab);
    SetWindowTextW(GetDlgItem(Page(0), IDC_SETTINGS_BACKUP_PATH), backup.c_str());
    HWND page = Page(kMaintenanceTab);
    TextRecorder status(GetDlgItem(page, IDC_MAINT_STATUS), theGeneralSettingWindow.hwnd());
    Click(page, IDC_MAINT_BACKUP_ALL);
    ASSERT_TRUE(FileExists(backup));

    std::vector<std::wstring> lines;
    for (const auto& seen : status.seen)
        if (!seen.text.empty()) {
            lines.push_back(seen.text);
            EXPECT_FALSE(seen.windowEnabled) << "the window took input at " << testing::PrintToString(seen.text);
        }
    ASSERT_GE(lines.size(), 32u) << "a line for at least every 1 MiB of the 31.5 MiB";
    EXPECT_EQ(lines.front(), L"Backup All: reading the flash 0%");
    EXPECT_EQ(lines.back(), L"Backup All: reading the flash 100%");
    EXPECT_EQ(SendDlgItemMessageW(page, IDC_MAINT_PROGRESS, PBM_GETPOS, 0, 0), 100);
    EXPECT_TRUE(IsWindowEnabled(theGeneralSettingWindow.hwnd()));
    ASSERT_EQ(seams.boxes.shown.size(), 1u);
    EXPECT_EQ(seams.boxes.shown[0].text, L"BackupAll OK !");
}

// Restore All shows every phase on the Maintenance page, and the file it
// restores from cannot be written by anybody from its test to its end.
TEST_F(ExclusiveWork, RestoreAllShowsItsPhasesAndHoldsItsFileAgainstWriters)
{
    HWND page = MaintenanceWithBackup();
    ASSERT_TRUE(FileExists(backup));
    const std::vector<std::uint8_t> before(flash.at(SYSTEM_REGION_START), flash.at(SYSTEM_REGION_START) + 16);
    std::fill_n(flash.at(SYSTEM_REGION_START), 16, 0x00);  // changed behind the program's back

    TextRecorder status(GetDlgItem(page, IDC_MAINT_STATUS), theGeneralSettingWindow.hwnd());
    int writersLetIn = 0, tries = 0;
    status.onText = [&] {
        if (status.seen.back().text.empty())
            return;  // the line cleared before the command starts
        HANDLE writer = CreateFileW(backup.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ++tries;
        if (writer != INVALID_HANDLE_VALUE) {
            ++writersLetIn;
            CloseHandle(writer);
        }
    };
    seams.files.Answer(backup);
    Click(page, IDC_MAINT_RESTORE_ALL);

    std::vector<std::wstring> phases;
    for (const auto& seen : status.seen) {
        if (seen.text.empty())
            continue;
        EXPECT_FALSE(seen.windowEnabled) << testing::PrintToString(seen.text);
        const std::wstring phase = seen.text.substr(0, seen.text.rfind(L' '));
        if (phases.empty() || phases.back() != phase)
            phases.push_back(phase);
    }
    EXPECT_EQ(phases, (std::vector<std::wstring>{L"Restore All: testing the file", L"Restore All: writing"}));
    ASSERT_FALSE(status.seen.empty());
    EXPECT_EQ(status.seen.back().text, L"Restore All: writing 100%");
    EXPECT_GT(tries, 30);
    EXPECT_EQ(writersLetIn, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(flash.at(SYSTEM_REGION_START), flash.at(SYSTEM_REGION_START) + 16), before);
    EXPECT_EQ(seams.platform.Count("Reset_Halvor"), 1);
}

// Compare with Backup tells what a Restore All of the backup in the path
// field would change, region by region, and changes nothing itself.
TEST_F(ExclusiveWork, CompareWithBackupCountsTheBlocksThatDifferAndChangesNothing)
{
    HWND page = MaintenanceWithBackup();
    ASSERT_TRUE(FileExists(backup));
    const auto compare = [&] {
        seams.boxes.shown.clear();
        Click(page, IDC_MAINT_COMPARE);
        EXPECT_EQ(seams.platform.Count("Reset_Halvor"), 0);
        if (seams.boxes.shown.size() != 1u)
            return std::wstring(L"no single box");
        EXPECT_EQ(seams.boxes.shown[0].caption, L"Compare with Backup");
        return seams.boxes.shown[0].text;
    };
    EXPECT_EQ(compare(), L"The flash holds this backup: no block differs, and a Restore All of it would change nothing.");
    EXPECT_EQ(seams.boxes.shown[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));

    // Two blocks of the OS image apart, one of the registry hive.
    for (std::uint32_t at : {SYSTEM_REGION_START + 0x10, SYSTEM_REGION_START + 0x400000, REGISTRY_REGION_START + 0x10})
        *flash.at(at) ^= 0xFF;
    const std::vector<std::uint8_t> changed(flash.contents().begin(), flash.contents().end());
    const std::wstring found = compare();
    EXPECT_TRUE(found.starts_with(L"Blocks that differ from the backup: 2 in the OS image region and 1 in the "
                                  L"registry hive region.\nA Restore All of it would erase "))
        << testing::PrintToString(found);
    EXPECT_TRUE(std::equal(changed.begin(), changed.end(), flash.contents().begin())) << "the comparison changed the flash";

    // A backup whose CheckSUM no longer holds is refused as Restore All refuses it.
    HANDLE file = CreateFileW(backup.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "\x5A", 1, &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(compare(), L"This backup file is missing, incomplete or fails its CheckSUM test: Restore All would refuse it.");
    EXPECT_EQ(seams.boxes.shown[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
}

}  // namespace

// While another program writes the flash, every command of the windows that
// would write (or read it whole) says so and does nothing: no flash change,
// no file, no registry flush, no restart. Once the other program is done,
// the same commands work again.
TEST_F(ExclusiveWork, AnotherWriterOfTheFlashRefusesEveryFlashCommand)
{
    constexpr wchar_t kBusy[] = L"Another program is writing the flash. Try again when it has finished.";
    const std::vector<osimage::RecordData> records{{kImageStart, {0x01, 0x02, 0xFF}}};
    WriteBytes(image, osimage::MakeImage(kImageStart, records));
    SetWindowTextW(GetDlgItem(Page(0), IDC_SETTINGS_BACKUP_PATH), backup.c_str());
    SetWindowTextW(GetDlgItem(Page(kMaintenanceTab), IDC_MAINT_BACKUP_PATH), backup.c_str());
    seams.files.Answer(image);
    Click(Page(kOsTab), IDC_OSUPDATE_BROWSE);
    const std::vector<std::uint8_t> before(flash.contents().begin(), flash.contents().end());

    struct Case {
        const char* name;
        std::function<void()> answer; // the questions before the work
        HWND page;
        int button;
    };
    const HWND maintenance = Page(kMaintenanceTab);
    const Case cases[] = {
        {"Dump Registry", [&] { seams.boxes.Answer({IDYES}); }, maintenance, IDC_MAINT_DUMP_REGISTRY},
        {"Restore Registry", [&] { seams.boxes.Answer({IDYES}); }, maintenance, IDC_MAINT_RESTORE_REGISTRY},
        {"Backup All", nullptr, maintenance, IDC_MAINT_BACKUP_ALL},
        {"Restore All", [&] { seams.files.Answer(backup); }, maintenance, IDC_MAINT_RESTORE_ALL},
        {"Recover to Factory Settings", [&] { seams.boxes.Answer({IDYES, IDOK}); }, maintenance,
         IDC_MAINT_RECOVER_FACTORY},
        {"Confirm Registry", [&] { seams.boxes.Answer({IDYES}); }, maintenance, IDC_MAINT_CONFIRM_REGISTRY},
        {"Compare with Backup", nullptr, maintenance, IDC_MAINT_COMPARE},
        {"Write to Flash Now", nullptr, Page(kOsTab), IDC_OSUPDATE_WRITE},
    };
    {
        const WriterElsewhere writer;
        ASSERT_TRUE(writer.held);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            seams.boxes.shown.clear();
            if (c.answer)
                c.answer();
            Click(c.page, c.button);
            ASSERT_FALSE(seams.boxes.shown.empty());
            EXPECT_EQ(seams.boxes.shown.back().text, kBusy);
            EXPECT_EQ(seams.boxes.shown.back().type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
            EXPECT_TRUE(IsWindowEnabled(theGeneralSettingWindow.hwnd()));
        }
        EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.contents().begin())) << "the flash changed";
        EXPECT_FALSE(FileExists(backup));
        EXPECT_TRUE(seams.flush.flushed.empty());
        EXPECT_EQ(seams.platform.Count("Reset_Halvor"), 0);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Page(kOsTab), IDC_OSUPDATE_WRITE))) << "the write never began";
    }
    seams.boxes.shown.clear();
    Click(maintenance, IDC_MAINT_BACKUP_ALL);
    EXPECT_TRUE(FileExists(backup));
    ASSERT_EQ(seams.boxes.shown.size(), 1u);
    EXPECT_EQ(seams.boxes.shown[0].text, L"BackupAll OK !");
}

// Within this program the flash has one writer too: the thread that holds
// the lock cannot take it again (a named mutex alone would let it). A
// restart asked for while another program writes waits for it in a window
// that says so, and restarts once the flash is free.
TEST_F(ExclusiveWork, ARestartWaitsInAWindowForAnotherWriter)
{
    {
        const service::FlashWriterLock first;
        ASSERT_TRUE(first.Held());
        EXPECT_FALSE(service::FlashWriterLock().Held()) << "the lock's own thread took it a second time";
    }
    std::optional<WriterElsewhere> writer(std::in_place);
    ASSERT_TRUE(writer->held);
    std::wstring said;
    int waits = 0;
    seams.clock.onPause = [&] {
        if (++waits < 3 || !writer)
            return;
        const HWND window = FindWindowW(nullptr, L"Restart");
        EXPECT_TRUE(window != nullptr && IsWindowVisible(window));
        wchar_t text[200]{};
        GetDlgItemTextW(window, IDC_RESTART_WAIT_TEXT, text, 200);
        said = text;
        EXPECT_EQ(seams.platform.Count("Reset_Halvor"), 0) << "restarted under another writer";
        writer.reset();
    };
    RestartController();
    EXPECT_FALSE(writer) << "the restart did not wait";
    EXPECT_EQ(said, L"Another program is writing the flash. The controller restarts when it has finished.");
    EXPECT_EQ(seams.platform.Count("Reset_Halvor"), 1);
    EXPECT_EQ(FindWindowW(nullptr, L"Restart"), nullptr);
    EXPECT_TRUE(service::FlashWriterLock().Held()) << "the lock stayed taken after the restart returned";
}
