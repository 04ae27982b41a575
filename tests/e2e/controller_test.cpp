// Runs inside a simulated controller's prefix (tests/e2e/controller.sh sets
// it up): the boot, the registry saved into flash by a flush, the memory
// calls, the platform library and the backplane serial line, all for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ce/Memory.h"
#include "ce/Registry.h"
#include "flash/FlashBus.h"
#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"
#include "framework/Services.h"
#include "pages/autoexec/AutoExecutePage.h"
#include "pages/network/NetworkServicesPage.h"
#include "pages/osupdate/OSImageUpdatePage.h"
#include "platform/PlatformLibrary.h"
#include "resources/resource.h"
#include "shell/Windows.h"
#include "support/Fakes.h"
#include "support/OnDriveC.h"
#include "support/PageHost.h"

namespace {

std::wstring BinFolder()
{
    wchar_t path[MAX_PATH]{};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

DWORD RunProgram(std::wstring command)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Boots the controller the way its start script does.
DWORD Boot() { return RunProgram(L"\"" + BinFolder() + L"kv7700-boot.exe\""); }

std::optional<DWORD> Dword(const wchar_t* path, const wchar_t* name)
{
    return ce::RegKey::Open(HKEY_LOCAL_MACHINE, path).QueryDword(name);
}

void SetDword(const wchar_t* path, const wchar_t* name, DWORD value)
{
    ASSERT_EQ(ce::RegKey::Create(HKEY_LOCAL_MACHINE, path).SetDword(name, value), ERROR_SUCCESS);
}

std::optional<std::wstring> Text(const wchar_t* path, const wchar_t* name, DWORD bytes)
{
    return ce::RegKey::Open(HKEY_LOCAL_MACHINE, path).QueryText(name, bytes);
}

std::optional<DWORD> Size(const wchar_t* path, const wchar_t* name)
{
    const auto bytes = ce::RegKey::Open(HKEY_LOCAL_MACHINE, path).QueryBytes(name);
    return bytes ? std::optional<DWORD>(static_cast<DWORD>(bytes->size())) : std::nullopt;
}

// A page's message boxes are recorded instead of waiting for a person.
class RecordedBoxes {
public:
    RecordedBoxes() { fw::UseMessageBoxes(&boxes); }
    ~RecordedBoxes() { fw::UseMessageBoxes(nullptr); }
    testing_support::FakeMessageBoxes boxes;
};

class Controller : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("KV7700_HOME"), nullptr) << "run through tests/e2e/controller.sh";
        ASSERT_TRUE(platform::LoadPlatformLibrary());
        ASSERT_EQ(Boot(), 0u);
    }
};

TEST_F(Controller, FlushedChangesSurviveARestartUnflushedOnesDoNot)
{
    EXPECT_EQ(Dword(L"Drivers\\Display\\MQ200", L"CxScreen"), 800u);  // the factory registry's

    SetDword(L"NORVEX", L"Kept", 1);
    ASSERT_EQ(ce::FlushRegistry(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    SetDword(L"NORVEX", L"Kept", 2);
    SetDword(L"NORVEX", L"Lost", 3);
    ASSERT_EQ(Boot(), 0u);
    EXPECT_EQ(Dword(L"NORVEX", L"Kept"), 1u);
    EXPECT_EQ(Dword(L"NORVEX", L"Lost"), std::nullopt);
    EXPECT_EQ(Dword(L"Drivers\\Display\\MQ200", L"CxScreen"), 800u);
}

TEST_F(Controller, ErasedRegistryRegionBootsTheFactoryRegistry)
{
    SetDword(L"NORVEX", L"Kept", 1);
    ASSERT_EQ(ce::FlushRegistry(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    {
        ScopedFlashBus bus(platform::FlashWindow());
        ASSERT_EQ(OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE), 1);
    }
    ASSERT_EQ(Boot(), 0u);
    EXPECT_EQ(Dword(L"NORVEX", L"Kept"), std::nullopt);
    EXPECT_TRUE(ce::RegKey::Open(HKEY_LOCAL_MACHINE, L"Comm\\HTTPD\\VROOTS\\/"));
    EXPECT_TRUE(ce::RegKey::Open(HKEY_CURRENT_USER, L"ControlPanel\\Desktop"));
}

// A registry too large for its copy is not saved: the flush fails (the
// program then says "RegFlushKey failed") and the saved one stays.
TEST_F(Controller, RegistryTooLargeForTheRegionFailsTheFlush)
{
    SetDword(L"NORVEX", L"Kept", 1);
    ASSERT_EQ(ce::FlushRegistry(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    const std::vector<BYTE> blob(REGISTRY_REGION_SIZE, 0x5A);
    ASSERT_EQ(ce::RegKey::Open(HKEY_LOCAL_MACHINE, L"NORVEX").Set(L"Blob", REG_BINARY, blob.data(),
                                                                  static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
    EXPECT_NE(ce::FlushRegistry(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    ASSERT_EQ(Boot(), 0u);
    EXPECT_EQ(Dword(L"NORVEX", L"Kept"), 1u);
}

TEST_F(Controller, MemoryFiguresStayConsistentAfterADivisionChange)
{
    const auto check = [](DWORD expectedStorage) {
        DWORD storage = 0, program = 0, pageSize = 0;
        ASSERT_TRUE(ce::QueryMemoryDivision(storage, program, pageSize));
        EXPECT_EQ(storage, expectedStorage);
        EXPECT_EQ(storage + program, 16384u);  // the default description's pages
        EXPECT_EQ(pageSize, 4096u);
        ce::StoreInformation store{};
        ASSERT_TRUE(ce::QueryStoreInformation(store));
        EXPECT_EQ(store.storeSize, storage * pageSize);
        EXPECT_LT(store.freeSize, store.storeSize);
        ce::MemoryStatus status{};
        status.length = sizeof(status);
        ce::QueryMemoryStatus(status);
        EXPECT_EQ(status.totalPhys, program * pageSize);
        EXPECT_LT(status.availPhys, status.totalPhys);
    };
    check(4096);
    EXPECT_EQ(ce::SetMemoryDivision(5120), ce::kDivisionChanged);
    check(5120);
    EXPECT_EQ(ce::SetMemoryDivision(6200), ce::kDivisionFailed);  // the description refuses 6000-6500
    check(5120);
    EXPECT_EQ(ce::SetMemoryDivision(100), ce::kDivisionFailed);   // less than storage already holds
    ASSERT_EQ(Boot(), 0u);
    check(4096);
}

// Run on a controller whose description gives 4 GiB of RAM in 64 KiB pages
// (controller.sh writes it): more pages than a 16-bit count holds, and each
// side's bytes close to what 32 bits carry.
class LargeRam : public Controller {};

TEST_F(LargeRam, DivisionAndFiguresCountEveryPage)
{
    const auto check = [](DWORD expectedStorage) {
        DWORD storage = 0, program = 0, pageSize = 0;
        ASSERT_TRUE(ce::QueryMemoryDivision(storage, program, pageSize));
        EXPECT_EQ(storage, expectedStorage);
        EXPECT_EQ(storage + program, 65536u);
        EXPECT_EQ(pageSize, 65536u);
        ce::StoreInformation store{};
        ASSERT_TRUE(ce::QueryStoreInformation(store));
        EXPECT_EQ(store.storeSize, storage * pageSize);
        EXPECT_EQ(store.freeSize, (storage - 48) * pageSize);  // storage keeps 3 MiB
        ce::MemoryStatus status{};
        status.length = sizeof(status);
        ce::QueryMemoryStatus(status);
        EXPECT_EQ(status.totalPhys, program * pageSize);
        EXPECT_EQ(status.availPhys, (program - 192) * pageSize);  // programs keep 12 MiB
    };
    check(8192);
    EXPECT_EQ(ce::SetMemoryDivision(60000), ce::kDivisionChanged);
    check(60000);
    EXPECT_EQ(ce::SetMemoryDivision(65345), ce::kDivisionFailed);  // leaves programs less than they use
    EXPECT_EQ(ce::SetMemoryDivision(40008), ce::kDivisionFailed);  // the description refuses 40000-40015
    check(60000);
}

TEST_F(Controller, PlatformLibraryAnswersFromTheDescription)
{
    platform::PlatformLibrary& library = platform::Platform();
    char name[16];
    EXPECT_EQ(library.GetNameOfModule(1, name), 112);
    EXPECT_STREQ(name, "6712");
    EXPECT_EQ(library.GetNameOfModule(2, name), 0);
    EXPECT_STREQ(name, "6600");
    EXPECT_EQ(library.GetNameOfModule(6, name), 0);  // empty
    EXPECT_STREQ(name, "6600");
    BYTE serial[16]{};
    library.GetSystemSerialNumber(serial);
    EXPECT_EQ(serial[0], 0x4B);
    EXPECT_EQ(serial[7], 0x45);
    EXPECT_EQ(serial[8], 0);
}

// Confirm Settings writes both directories and the password, then saves the
// registry once: all of it survives the restart.
TEST_F(Controller, NetworkServicesPageSetsUpTheServers)
{
    OnDriveC onDriveC;
    RecordedBoxes recorded;
    {
        testing_support::PageHost<NetworkServicesPage> host;
        host.Open();
        EXPECT_EQ(host.Text(IDC_NET_FTP_DIR), L"\\Temp");  // the factory registry's
        EXPECT_EQ(host.Text(IDC_NET_PASSWORD), L"Disable");
        host.Send(IDC_NET_FTP, BM_CLICK);
        host.Type(IDC_NET_PASSWORD, L"kv7700");
        host.Type(IDC_NET_CONFIRM_PASSWORD, L"kv7700");
        host.Type(IDC_NET_HTTP_DIR, L"\\System_Disk\\NORVEX");
        host.Type(IDC_NET_FTP_DIR, L"\\System_Disk");
        host.Click(IDC_NET_CONFIRM_SETTINGS);
        EXPECT_TRUE(recorded.boxes.shown.empty());
    }
    const auto check = [] {
        EXPECT_EQ(Dword(L"Comm\\FTPD", L"UseAuthentication"), 1u);
        EXPECT_EQ(Dword(L"Comm\\FTPD", L"AllowAnonymous"), 0u);
        EXPECT_EQ(Dword(L"NORVEX", L"Pa2"), 6u);
        EXPECT_EQ(Size(L"NORVEX", L"Pa1"), 12u);
        EXPECT_EQ(Text(L"Comm\\HTTPD\\VROOTS\\/", L"Default", 200), L"\\System_Disk\\NORVEX");
        EXPECT_EQ(Size(L"Comm\\HTTPD\\VROOTS\\/", L"Default"), 200u);
        EXPECT_EQ(Text(L"Comm\\FTPD", L"DefaultDir", 200), L"\\System_Disk");
    };
    check();
    ASSERT_EQ(Boot(), 0u);
    check();

    testing_support::PageHost<NetworkServicesPage> reopened;
    reopened.Open();
    EXPECT_EQ(reopened.Text(IDC_NET_PASSWORD), L"******");
    reopened.Click(IDC_NET_GET_PASSWORD);
    EXPECT_EQ(reopened.page->ReadBackPassword(), L"kv7700");
}

// The page writes the ten entries and leaves the saving to Confirm
// Registry: unsaved, they are gone after a restart.
TEST_F(Controller, AutoExecutePageWritesTheStartupEntries)
{
    RecordedBoxes recorded;
    {
        testing_support::PageHost<AutoExecutePage> host;
        host.Open();
        host.Type(IDC_AUTOEXEC_PROGRAM1, L"\\Windows\\notepad.exe");
        host.Click(IDC_AUTOEXEC_CONFIRM);
        EXPECT_TRUE(recorded.boxes.shown.empty());
    }
    EXPECT_EQ(Text(L"Init", L"Launch80", 400), L"\\Windows\\notepad.exe");
    EXPECT_EQ(Size(L"Init", L"Launch80"), 400u);
    EXPECT_EQ(Text(L"Init", L"Launch89", 400), L"");
    EXPECT_EQ(Text(L"Init", L"Launch10", 400), L"shell.exe");  // the system's own entries stay
    ASSERT_EQ(Boot(), 0u);
    EXPECT_EQ(Size(L"Init", L"Launch80"), std::nullopt);
    EXPECT_EQ(Text(L"Init", L"Launch10", 400), L"shell.exe");
}

// Restarting ends the program with the code on which the controller's
// start script boots it again.
TEST_F(Controller, ResetEndsTheProgramForARestart)
{
    EXPECT_EQ(RunProgram(L"rundll32.exe \"" + BinFolder() + L"TalPlatformSDK.dll\",Reset_Halvor"), 75u);
}

// Backup All and Restore All on the General Setting page, clicked as the
// page's buttons would be, with the boxes answered OK and the file dialog
// answering the backup's path. controller.sh runs the two in turn and
// compares flash.bin before and after.
class SystemBackup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("KV7700_HOME"), nullptr) << "run through tests/e2e/controller.sh";
        ASSERT_TRUE(platform::LoadPlatformLibrary());
        bus.emplace(platform::FlashWindow());
        // The page's paths are the device's, rooted at the current drive.
        ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
        fw::UseMessageBoxes(&boxes);
        fw::UseFileDialogs(&files);
        ASSERT_TRUE(theGeneralSettingWindow.Create());
    }
    void TearDown() override
    {
        theGeneralSettingWindow.End(IDOK);
        fw::UseMessageBoxes(nullptr);
        fw::UseFileDialogs(nullptr);
    }

    void Click(int id) const
    {
        HWND page = theGeneralSettingWindow.page()->hwnd();
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
    }
    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const auto& box : boxes.shown)
            texts.push_back(box.text);
        return texts;
    }

    static std::vector<BYTE> ReadFlash(std::uint32_t start, std::uint32_t size)
    {
        std::vector<BYTE> bytes(size);
        EXPECT_EQ(FlashRead(FLASH_BASE, start, size, bytes.data()), 1);
        return bytes;
    }

    testing_support::FakeMessageBoxes boxes;
    testing_support::FakeFileDialogs files;
    std::optional<ScopedFlashBus> bus;
};

constexpr wchar_t kBackupFile[] = L"C:\\CompactFlash\\K5t5t_Backup.bak";
// Where the tests put something of their own into the OS image region.
constexpr std::uint32_t kMarkedAt = SYSTEM_REGION_START + 0x300100;
constexpr std::uint32_t kMarkedSize = 0x20000;

TEST_F(SystemBackup, BackupAllWritesTheDefaultFile)
{
    DeleteFileW(kBackupFile);
    std::vector<BYTE> marks(kMarkedSize);
    for (size_t i = 0; i < marks.size(); ++i)
        marks[i] = static_cast<BYTE>(i * 7 + 3);
    ASSERT_EQ(OALFlashErase(FLASH_BASE, kMarkedAt, kMarkedSize), 1);
    ASSERT_EQ(FlashProgram(FLASH_BASE, kMarkedAt, kMarkedSize, marks.data()), 1);

    Click(IDC_SETTINGS_BACKUP_ALL);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"BackupAll OK !"});

    HANDLE file = CreateFileW(kBackupFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "no backup file";
    std::vector<BYTE> content(SYSTEM_REGION_SIZE + 8);
    DWORD read = 0;
    ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &read, nullptr);
    CloseHandle(file);
    ASSERT_EQ(read, SYSTEM_REGION_SIZE + 4u);
    content.resize(SYSTEM_REGION_SIZE);
    EXPECT_TRUE(content == ReadFlash(SYSTEM_REGION_START, SYSTEM_REGION_SIZE)) << "the file is not the flash";
}

// Ends the process: the controller restarts whatever the restore gave.
TEST_F(SystemBackup, RestoreAllBringsTheFlashBackAndRestarts)
{
    const std::vector<BYTE> hive = ReadFlash(REGISTRY_REGION_START, REGISTRY_REGION_SIZE);
    const std::vector<BYTE> marked = ReadFlash(kMarkedAt, kMarkedSize);
    ASSERT_EQ(OALFlashErase(FLASH_BASE, REGISTRY_REGION_START, REGISTRY_REGION_SIZE), 1);
    ASSERT_EQ(OALFlashErase(FLASH_BASE, kMarkedAt, kMarkedSize), 1);
    ASSERT_NE(ReadFlash(REGISTRY_REGION_START, REGISTRY_REGION_SIZE), hive);
    ASSERT_NE(ReadFlash(kMarkedAt, kMarkedSize), marked);

    files.Answer(kBackupFile);
    Click(IDC_SETTINGS_RESTORE_ALL);
    ADD_FAILURE() << "Restore All did not restart the controller; it said:";
    for (const std::wstring& text : Texts())
        ADD_FAILURE() << std::string(text.begin(), text.end());
}

// The module responder answers as KV7700_ANSWER says; the page's own serial
// code talks to it through "COM1:".
TEST(BackplaneLine, SlotFieldShowsWhatTheModuleAnswered)
{
    const char* mode = std::getenv("KV7700_ANSWER");
    ASSERT_NE(mode, nullptr) << "run through tests/e2e/controller.sh";
    ASSERT_TRUE(platform::LoadPlatformLibrary());
    ASSERT_TRUE(theSystemConfigurationWindow.Create());
    HWND page = theSystemConfigurationWindow.page()->hwnd();
    wchar_t text[32]{};
    GetDlgItemTextW(page, IDC_INFO_SLOT2, text, 32);
    const std::string answer = mode;
    const std::wstring expected = answer == "full"    ? L"I-52R81"
                                  : answer == "short" ? L"I-52R  "  // "!0052R": the rest stays blank
                                                      : L"";        // garbled or none: nothing usable
    EXPECT_EQ(std::wstring(text), expected) << mode;
    GetDlgItemTextW(page, IDC_INFO_SLOT1, text, 32);
    EXPECT_STREQ(text, L"I-6712");
    GetDlgItemTextW(page, IDC_INFO_SLOT6, text, 32);  // an empty slot answers nothing
    EXPECT_STREQ(text, L"");
    theSystemConfigurationWindow.End(IDOK);
}

// controller.sh puts a serially addressed module in every slot, slot n
// answering "52R8n", and runs this with modules that answer late and with
// modules that answer twice over. A late answer reaches the line only while
// it stays routed to its slot: after the page's last slot, so the second
// reading finds it waiting. Each slot shows its own module or nothing.
TEST(BackplaneLineAllSerial, EverySlotShowsItsOwnModuleOrNothing)
{
    const char* mode = std::getenv("KV7700_ANSWER");
    ASSERT_NE(mode, nullptr) << "run through tests/e2e/controller.sh";
    const bool late = std::string(mode) == "late";
    ASSERT_TRUE(platform::LoadPlatformLibrary());
    for (int reading = 1; reading <= 2; ++reading) {
        SCOPED_TRACE(testing::Message() << "reading " << reading);
        ASSERT_TRUE(theSystemConfigurationWindow.Create());
        HWND page = theSystemConfigurationWindow.page()->hwnd();
        for (int n = 1; n <= 7; ++n) {
            wchar_t text[32]{};
            GetDlgItemTextW(page, IDC_INFO_SLOT1 + n - 1, text, 32);
            EXPECT_EQ(std::wstring(text), late ? L"" : L"I-52R8" + std::to_wstring(n)) << "slot " << n << ", " << mode;
        }
        theSystemConfigurationWindow.End(IDOK);
        Sleep(800);  // twice the lateness: the last slot's answer has arrived
    }
}

// Run alone by controller.sh: the page, created here on the controller's own
// flash, writes the image that KV7700_OS_IMAGE names and restarts the
// controller, which ends this process with the restart code.
TEST(OsImageUpdate, GoodImageIsWrittenAndTheControllerRestarts)
{
    const char* image = std::getenv("KV7700_OS_IMAGE");
    if (image == nullptr)
        GTEST_SKIP() << "controller.sh runs it with an image";
    ASSERT_TRUE(platform::LoadPlatformLibrary());
    ASSERT_NE(platform::FlashWindow(), nullptr);
    ScopedFlashBus bus(platform::FlashWindow());
    // A saved registry, which the update clears.
    SetDword(L"NORVEX", L"Kept", 1);
    ASSERT_EQ(ce::FlushRegistry(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    RecordedBoxes recorded;
    testing_support::FakeFileDialogs files;
    fw::UseFileDialogs(&files);
    files.Answer(std::wstring(image, image + std::strlen(image)));

    testing_support::PageHost<OSImageUpdatePage> host;
    host.Open();
    host.Click(IDC_OSUPDATE_BROWSE);
    ASSERT_TRUE(host.Enabled(IDC_OSUPDATE_WRITE));
    host.Click(IDC_OSUPDATE_WRITE);

    // Only a write that did not restart the controller comes back here.
    std::string shown;
    for (const auto& box : recorded.boxes.shown)
        shown += std::string(box.text.begin(), box.text.end()) + "\n";
    ADD_FAILURE() << "the controller did not restart; boxes:\n" << shown;
    fw::UseFileDialogs(nullptr);
}

}  // namespace
