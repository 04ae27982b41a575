// The programs the pages start on the simulated controller, run for real
// from the bin folder as the program starts them. They run in processes of
// their own, which see the prefix's real registry and drive C: every test
// puts back what it touched.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ce/Process.h"

namespace {

// Returns the folder of the running test executable: the module path up to, not including, its
// last backslash. For example, C:\bin\tests.exe gives C:\bin.
std::wstring TestFolder()
{
    wchar_t self[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring InBin(const wchar_t* file) { return TestFolder() + L"\\" + file; }

// Casts each UTF-16 unit to a char one at a time. It is used for trace messages and for matching
// date prefixes against the log's bytes.
std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

// Opens read-only and closes at once, so any failure to open counts as absent, not only a missing
// key.
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Puts a key of the real registry back as it was: removes it (from its
// shallowest missing parent) when it did not exist, else restores its values.
class RestoredKey {
public:
    // Walks the path one backslash at a time. For A\B\C it checks A, then A\B, then A\B\C, because
    // find gives npos last and substr(0, npos) is the whole path. The first missing prefix goes
    // into created_ and no values are saved, since the destructor deletes that whole subtree. The
    // key's values are snapshotted only when every level exists.
    RestoredKey(HKEY root, std::wstring path) : root_(root), path_(std::move(path))
    {
        for (size_t end = 0; end != std::wstring::npos;) {
            end = path_.find(L'\\', end + 1);
            if (!KeyExists(root_, path_.substr(0, end))) {
                created_ = path_.substr(0, end);
                return;
            }
        }
        HKEY key = nullptr;
        RegOpenKeyExW(root_, path_.c_str(), 0, KEY_READ, &key);
        values_ = Values(key);
        RegCloseKey(key);
    }
    // Has two outcomes. It either deletes the tree from the first missing ancestor, or it reopens
    // the key and makes its own values match the snapshot. Reopening uses RegCreateKeyExW, so it
    // also creates the key if a test deleted it. Subkeys of an existing key are not put back.
    ~RestoredKey()
    {
        if (!created_.empty()) {
            RegDeleteTreeW(root_, created_.c_str());
            return;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_READ | KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        // Collects the current values before deleting any, so values the test added disappear. The
        // snapshot is then written back with its original types and raw bytes.
        for (const Value& value : Values(key))
            RegDeleteValueW(key, value.name.c_str());
        for (const Value& value : values_)
            RegSetValueExW(key, value.name.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                           static_cast<DWORD>(value.data.size()));
        RegCloseKey(key);
    }
    RestoredKey(const RestoredKey&) = delete;
    RestoredKey& operator=(const RestoredKey&) = delete;

private:
    // Holds the raw bytes in a std::string and keeps the type, so REG_DWORD and REG_SZ values
    // round-trip unchanged.
    struct Value {
        std::wstring name;
        DWORD type;
        std::string data;
    };
    // Enumerates by index until RegEnumValueW returns anything but success. The name and data
    // lengths are reset on each pass because the call overwrites them.
    static std::vector<Value> Values(HKEY key)
    {
        std::vector<Value> values;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLength = 256, type = 0;
            BYTE data[4096];
            DWORD size = sizeof(data);
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
                return values;
            values.push_back({name, type, std::string(reinterpret_cast<char*>(data), size)});
        }
    }

    HKEY root_;
    std::wstring path_;
    std::wstring created_;
    std::vector<Value> values_;
};

// RegCreateKeyExW creates any missing levels of the path. The fatal assertion returns only from
// this helper. The size counts the terminator: L"abc" is stored as 8 bytes.
void SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

// RRF_RT_REG_DWORD makes a value of any other type fail. So a wrong type, a missing value and a
// missing key all give nullopt.
std::optional<DWORD> ReadDword(HKEY root, const std::wstring& path, const std::wstring& name)
{
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// The size leaves out the buffer's last wchar_t, so the zeroed final element always stays a
// terminator. Text that does not fit fails the call and gives nullopt.
std::optional<std::wstring> ReadString(HKEY root, const std::wstring& path, const wchar_t* name)
{
    wchar_t text[256]{};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(text);
}

// Starts a program as the pages do (no command line, suspended, then let
// go) and keeps its process.
ce::Handle Start(const std::wstring& path)
{
    // A failed CreateProcessW returns a default Handle, which every caller checks with valid().
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &started))
        return {};
    ce::Handle thread(started.hThread);
    ResumeThread(thread.get());
    return ce::Handle(started.hProcess);
}

// Opens a file by its default action, as the pages do, keeping the process.
ce::Handle Open(const std::wstring& file, DWORD* error = nullptr)
{
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    // NOCLOSEPROCESS asks for hProcess, and FLAG_NO_UI keeps a failure from raising a dialog in a
    // headless run. On failure, hInstApp carries the error code passed back through error.
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    request.lpFile = file.c_str();
    request.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&request);
    if (error)
        *error = opened ? 0 : static_cast<DWORD>(reinterpret_cast<INT_PTR>(request.hInstApp));
    return ce::Handle(request.hProcess);
}

// The exit code, or nothing when the process is still running after `limit`.
std::optional<DWORD> EndsWithin(const ce::Handle& process, DWORD limit)
{
    // Any wait result other than signalled gives nullopt, including WAIT_FAILED as well as a
    // timeout.
    if (WaitForSingleObject(process.get(), limit) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

// Polls until `find` answers something, for at most `limit` milliseconds.
template <typename Find>
auto WaitFor(Find find, DWORD limit = 10000)
{
    // Asks once at once, then every 50 ms. With the default 10000 that is at most 201 calls. The
    // result is the last answer, which is falsy (0 or nullptr) on timeout.
    auto found = find();
    for (DWORD waited = 0; !found && waited < limit; waited += 50) {
        Sleep(50);
        found = find();
    }
    return found;
}

std::wstring WindowText(HWND window)
{
    wchar_t text[256]{};
    // The buffer size includes the terminator, so text longer than 255 characters is cut.
    SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    return text;
}

std::wstring ShortDate(LCID locale)
{
    wchar_t text[80]{};
    // A null SYSTEMTIME formats today's date in the locale's short format. Tests compare it with
    // the applet's preview and with the log's leading date.
    GetDateFormatW(locale, DATE_SHORTDATE, nullptr, nullptr, text, std::size(text));
    return text;
}

// ---------------------------------------------------------------------------
// Touch calibration

constexpr wchar_t kSerialKey[] = L"Drivers\\BuiltIn\\Dmc9x00";
// Each calibration program writes its five points under one of these two HKLM keys.
constexpr wchar_t kUsbKey[] = L"Drivers\\USB\\ClientDrivers\\PenMount_USB_HID_Class_Driver\\0";

// Raw touch coordinates read from X_i and Y_i; the test requires each one to be below 4096.
struct RawPoint {
    DWORD x;
    DWORD y;
};

// Each program runs twice. Once its key is absent, and once it is prefilled with Mode=1 and a
// stale X_0=7. This shows the program creates the key, overwrites the stale point and leaves Mode
// alone.
TEST(Calibration, WritesFivePointsIntoItsDriversKeyAndEnds)
{
    struct Case {
        const wchar_t* program;
        const wchar_t* key;
        bool keyExists;
    };
    const Case cases[] = {
        {L"Calibrate_serial.exe", kSerialKey, true},
        {L"Calibrate_serial.exe", kSerialKey, false},
        {L"Calibrate_usb.exe", kUsbKey, true},
        {L"Calibrate_usb.exe", kUsbKey, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.program) + (c.keyExists ? " over the driver's key" : " without the driver's key"));
        // Built before the delete, so the snapshot holds the prefix's real key rather than an
        // empty state.
        RestoredKey restored(HKEY_LOCAL_MACHINE, c.key);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, c.key);
        if (c.keyExists) {
            SetDword(HKEY_LOCAL_MACHINE, c.key, L"Mode", 1);
            SetDword(HKEY_LOCAL_MACHINE, c.key, L"X_0", 7);
        }

        // Headless, with no command line: it must end on its own.
        ce::Handle process = Start(InBin(c.program));
        ASSERT_TRUE(process.valid());
        EXPECT_EQ(EndsWithin(process, 10000), std::optional<DWORD>(0));

        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, c.key, L"CalibPoints"), std::optional<DWORD>(5));
        std::vector<RawPoint> points;
        for (int i = 0; i < 5; ++i) {
            auto x = ReadDword(HKEY_LOCAL_MACHINE, c.key, L"X_" + std::to_wstring(i));
            auto y = ReadDword(HKEY_LOCAL_MACHINE, c.key, L"Y_" + std::to_wstring(i));
            ASSERT_TRUE(x && y) << "point " << i;
            EXPECT_LT(*x, 4096u);
            EXPECT_LT(*y, 4096u);
            points.push_back({*x, *y});
        }
        // Five points only: a sixth value would mean the program wrote past the count it reports.
        EXPECT_FALSE(ReadDword(HKEY_LOCAL_MACHINE, c.key, L"X_5"));
        // The order the touch driver expects: centre, upper left, lower
        // left, lower right, upper right; the centre between the corners.
        const RawPoint centre = points[0], upperLeft = points[1], lowerLeft = points[2], lowerRight = points[3],
                       upperRight = points[4];
        // Together these require an axis-aligned rectangle more than 1000 raw units wide and tall.
        // The centre must lie within 1 of the midpoints: corners at x 500 and 3500 need a centre x
        // of 2000, plus or minus 1.
        EXPECT_EQ(upperLeft.x, lowerLeft.x);
        EXPECT_EQ(lowerRight.x, upperRight.x);
        EXPECT_EQ(upperLeft.y, upperRight.y);
        EXPECT_EQ(lowerLeft.y, lowerRight.y);
        EXPECT_LT(upperLeft.x + 1000, upperRight.x);
        EXPECT_LT(upperLeft.y + 1000, lowerLeft.y);
        EXPECT_NEAR(centre.x, (upperLeft.x + upperRight.x) / 2, 1);
        EXPECT_NEAR(centre.y, (upperLeft.y + lowerLeft.y) / 2, 1);
        // The driver's other settings are its own.
        if (c.keyExists) {
            EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, c.key, L"Mode"), std::optional<DWORD>(1));
        }
    }
}

// ---------------------------------------------------------------------------
// Registry viewer

std::set<DWORD> RegistryEditors()
{
    // Passing the previous window makes FindWindowExW continue after it; the loop ends on nullptr.
    // A set is used because one process may own several editor windows.
    std::set<DWORD> processes;
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"RegEdit_RegEdit", nullptr)) != nullptr;) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        processes.insert(process);
    }
    return processes;
}

TEST(RegistryViewer, OpensTheRegistryEditorAndEnds)
{
    // Taken first, so an editor that was already open is not taken for the one the viewer starts.
    const std::set<DWORD> before = RegistryEditors();
    ce::Handle viewer = Start(InBin(L"RegView.exe"));
    ASSERT_TRUE(viewer.valid());
    EXPECT_EQ(EndsWithin(viewer, 10000), std::optional<DWORD>(0));

    // Returns 0 as "none yet", which WaitFor treats as not found and keeps polling for up to 10 s.
    const DWORD editor = WaitFor([&]() -> DWORD {
        for (DWORD process : RegistryEditors())
            if (!before.contains(process))
                return process;
        return 0;
    });
    ASSERT_NE(editor, 0u) << "no registry editor window appeared";
    // Ended without closing, so that it saves no window settings.
    ce::Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, editor));
    ASSERT_TRUE(process.valid());
    TerminateProcess(process.get(), 0);
    // Waits up to 5 s so the editor is gone before the next test starts.
    WaitForSingleObject(process.get(), 5000);
}

// ---------------------------------------------------------------------------
// Regional settings applet, opened by the default action of .cpl files

constexpr wchar_t kInternational[] = L"ControlPanel\\International";
constexpr wchar_t kOpenVerb[] = L"Software\\Classes\\cplfile\\shell\\open";

// The default action the controller's prefix registers, given to the test
// prefix for the life of a test. Wine reads the classes from the machine's
// registry only: the user's classes do not count.
class CplOpenVerb {
public:
    // The value set is the key's default value. restored_ is initialised before this body runs, so
    // it snapshots the prefix's verb before it is overwritten and puts it back when the object is
    // destroyed.
    CplOpenVerb()
    {
        SetString(HKEY_LOCAL_MACHINE, std::wstring(kOpenVerb) + L"\\command", L"",
                  L"\"C:\\windows\\system32\\rundll32.exe\" shell32.dll,Control_RunDLL \"%1\",%*");
    }

private:
    RestoredKey restored_{HKEY_LOCAL_MACHINE, kOpenVerb};
};

// The members are built before SetUp. So international_ snapshots the user's key before SetUp
// deletes it, and each test starts with no stored locale and ends with the user's settings back.
class RegionalSettings : public testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kInternational); }

    // Opens the applet; returns its dialog, owned by the process opened,
    // once it is shown (that is, once it has filled its controls).
    HWND OpenApplet()
    {
        DWORD error = 0;
        // Replaces applet_ on each call, so a test can reopen the applet after closing it.
        applet_ = Open(InBin(L"intll.cpl"), &error);
        EXPECT_TRUE(applet_.valid()) << "ShellExecuteEx: " << error;
        if (!applet_.valid())
            return nullptr;
        const DWORD id = GetProcessId(applet_.get());
        HWND dialog = WaitFor([&]() -> HWND {
            for (HWND window = nullptr;
                 (window = FindWindowExW(nullptr, window, L"#32770", L"Regional Settings")) != nullptr;) {
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == id && IsWindowVisible(window))
                    return window;
            }
            return nullptr;
        });
        EXPECT_NE(dialog, nullptr) << "the applet's dialog did not appear";
        return dialog;
    }

    std::wstring SelectedLocale(HWND dialog) const
    {
        HWND list = GetDlgItem(dialog, kLocaleList);
        // When nothing is selected, CB_ERR leaves the buffer empty and the result is an empty
        // string.
        const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
        wchar_t text[100]{};
        if (index != CB_ERR)
            SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
        return text;
    }

    // As a person picks from the list: the selection moves, then the
    // dialog hears of it.
    void Choose(HWND dialog, std::wstring_view name) const
    {
        HWND list = GetDlgItem(dialog, kLocaleList);
        const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t text[100]{};
            SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            if (name == text) {
                // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE that a real pick
                // would send is posted by hand. It carries the list's ID and handle.
                SendMessageW(list, CB_SETCURSEL, i, 0);
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kLocaleList, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
                return;
            }
        }
        // A non-fatal failure, so the test goes on and Close still ends the applet.
        ADD_FAILURE() << "no locale " << Narrow(name) << " in the list";
    }

    std::wstring ShownDate(HWND dialog) const { return WindowText(GetDlgItem(dialog, kShortDate)); }

    // The program waits on this process: it must last as long as the dialog.
    void Close(HWND dialog, int button)
    {
        // A zero-length wait returning WAIT_TIMEOUT proves the process is still alive while its
        // dialog is open.
        EXPECT_EQ(WaitForSingleObject(applet_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
        // Posted rather than sent, so the test thread does not block while the dialog ends.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        EXPECT_TRUE(EndsWithin(applet_, 10000)) << "the applet did not end";
    }

    // The control IDs of the locale combo box and the short-date preview in the applet's dialog.
    static constexpr int kLocaleList = 1001;
    static constexpr int kShortDate = 1002;

    CplOpenVerb verb_;
    RestoredKey international_{HKEY_CURRENT_USER, kInternational};
    ce::Handle applet_;
};

// The stored value is the locale ID as eight hex digits: 0x0407 becomes "00000407". The preview
// must show that locale's short date before OK is pressed.
TEST_F(RegionalSettings, OkStoresTheChosenLocale)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* stored;
        LCID locale;
    };
    const Case cases[] = {
        {L"German (Germany)", L"00000407", 0x0407},
        {L"Japanese (Japan)", L"00000411", 0x0411},
        {L"Chinese (Taiwan)", L"00000404", 0x0404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        HWND dialog = OpenApplet();
        ASSERT_NE(dialog, nullptr);
        Choose(dialog, c.name);
        EXPECT_EQ(ShownDate(dialog), ShortDate(c.locale));
        Close(dialog, IDOK);
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kInternational, L"Locale"), std::optional<std::wstring>(c.stored));
    }
}

TEST_F(RegionalSettings, OpensOnTheStoredLocaleAndCancelKeepsIt)
{
    HWND dialog = OpenApplet();
    ASSERT_NE(dialog, nullptr);
    // With no stored Locale, the applet opens on English (United States), 0x0409.
    EXPECT_EQ(SelectedLocale(dialog), L"English (United States)");
    EXPECT_EQ(ShownDate(dialog), ShortDate(0x0409));
    Close(dialog, IDCANCEL);
    // Cancel must write nothing, so it must not even create the key that SetUp deleted.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kInternational));

    SetString(HKEY_CURRENT_USER, kInternational, L"Locale", L"0000040C");
    dialog = OpenApplet();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SelectedLocale(dialog), L"French (France)");
    EXPECT_EQ(ShownDate(dialog), ShortDate(0x040C));
    // A pick followed by Cancel must leave the stored 0000040C untouched.
    Choose(dialog, L"German (Germany)");
    Close(dialog, IDCANCEL);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, kInternational, L"Locale"), std::optional<std::wstring>(L"0000040C"));
}

// ---------------------------------------------------------------------------
// ActiveX registration script

constexpr wchar_t kTempFolder[] = L"C:\\Temp";
// The log the script appends one line to on each run.
constexpr wchar_t kLog[] = L"C:\\Temp\\RegistryOCX.log";

std::optional<std::string> ReadFileBytes(const wchar_t* path)
{
    // Sharing read and write lets the file be read while another handle holds it. Only a failed
    // open gives nullopt, so an existing empty file gives "".
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    ce::Handle owned(file);
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    // Reads 4 KiB chunks until ReadFile fails or reports 0 bytes, which marks end of file.
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

void WriteFileBytes(const wchar_t* path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates, so the saved bytes replace everything the test's runs appended.
    ce::Handle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Leaves C:\Temp and its log as they were.
class TempFolder {
public:
    // Records, before a test touches anything, whether the folder existed and what bytes the log
    // held.
    TempFolder() : existed_(GetFileAttributesW(kTempFolder) != INVALID_FILE_ATTRIBUTES), log_(ReadFileBytes(kLog)) {}
    ~TempFolder()
    {
        if (log_)
            WriteFileBytes(kLog, *log_);
        else
            DeleteFileW(kLog);
        // The folder is removed only if the test created it; a folder the prefix already had
        // stays.
        if (!existed_)
            RemoveDirectoryW(kTempFolder);
    }
    bool existed() const { return existed_; }

private:
    bool existed_;
    std::optional<std::string> log_;
};

std::optional<DWORD> RunRegistrationScript()
{
    // Gives nullopt both when there is no process handle and, through EndsWithin, when the script
    // runs past 20 s.
    ce::Handle script = Open(InBin(L"RegistryOCX.bat"));
    if (!script.valid())
        return std::nullopt;
    return EndsWithin(script, 20000);
}

TEST(RegistrationScript, AppendsADatedLineEachRun)
{
    TempFolder temp;
    CreateDirectoryW(kTempFolder, nullptr);
    // Any existing log is accepted; only what the two runs append is checked.
    const std::string before = ReadFileBytes(kLog).value_or("");

    // Dates are taken before and after, so runs that cross midnight still match one of the two.
    const std::wstring dayBefore = ShortDate(LOCALE_USER_DEFAULT);
    EXPECT_EQ(RunRegistrationScript(), std::optional<DWORD>(0));
    EXPECT_EQ(RunRegistrationScript(), std::optional<DWORD>(0));
    const std::wstring dayAfter = ShortDate(LOCALE_USER_DEFAULT);

    const std::string log = ReadFileBytes(kLog).value_or("");
    // compare returning 0 means the log still begins with exactly the earlier bytes.
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << "earlier lines were changed";
    std::string added = log.substr(before.size());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Splits off one CRLF-ended line per run and drops its two end bytes, so after two runs
        // nothing must remain.
        const size_t end = added.find("\r\n");
        ASSERT_NE(end, std::string::npos) << "no CRLF-ended line in: " << added;
        const std::string line = added.substr(0, end);
        added.erase(0, end + 2);
        EXPECT_TRUE(line.starts_with(Narrow(dayBefore) + " ") || line.starts_with(Narrow(dayAfter) + " ")) << line;
        EXPECT_NE(line.find("Vantu runtime ActiveX objects registered"), std::string::npos) << line;
    }
    EXPECT_EQ(added, "");
}

// The device's command interpreter expects CRLF line ends, and a checkout
// may convert them: the copy in the bin folder is what the controller gets.
TEST(RegistrationScript, EveryLineEndsInCrLf)
{
    const std::string script = ReadFileBytes(InBin(L"RegistryOCX.bat").c_str()).value_or("");
    ASSERT_FALSE(script.empty());
    EXPECT_TRUE(script.ends_with("\r\n"));
    size_t bare = 0;
    for (size_t i = 0; i < script.size(); ++i)
        bare += script[i] == '\n' && (i == 0 || script[i - 1] != '\r');
    EXPECT_EQ(bare, 0u) << "lines ending in a bare LF";
}

TEST(RegistrationScript, WithoutTheTempFolderCreatesNothing)
{
    TempFolder temp;
    // The prefix's own folder cannot be removed for the test, so the case is skipped.
    if (temp.existed())
        GTEST_SKIP() << "C:\\Temp exists in this prefix";
    // The script must still exit with 0 and leave C:\Temp absent rather than create it.
    EXPECT_EQ(RunRegistrationScript(), std::optional<DWORD>(0));
    EXPECT_EQ(GetFileAttributesW(kTempFolder), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
