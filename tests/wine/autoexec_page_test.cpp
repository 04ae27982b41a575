/*
 * Exercises the auto-execute settings page in a hosted dialog against a scratch registry, where
 * ten edit boxes map to the values Launch80 through Launch89 under HKLM\Init. Each test builds a
 * Harness, which creates the Init key, seeds values, opens the page through PageHost and drives it
 * with typing, focus changes and clicks. It then reads the key back through InitValues and
 * compares type and raw bytes. Seams record the message boxes shown, the file-pick requests with
 * their scripted answers, the registry writes (some forced to fail) and flushes, so tests check
 * what the user was told as well as what was stored.
 */
#include <windows.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pages/autoexec/AutoExecutePage.h"
#include "resources/resource.h"
#include "support/Fakes.h"
#include "support/PageHost.h"
#include "support/ScratchRegistry.h"

using testing_support::PageHost;
using testing_support::ScratchRegistry;
using testing_support::Seams;

namespace {

constexpr wchar_t kInit[] = L"Init";

// Control IDs step by two from IDC_AUTOEXEC_PROGRAM1 and programs count from 1, so program 3 is
// PROGRAM1 + 4.
int BoxOf(int program) { return IDC_AUTOEXEC_PROGRAM1 + 2 * (program - 1); }
// Program 1 is Launch80 and program 10 is Launch89, so values such as Launch10 or Launch90 lie
// outside the page's range.
std::wstring ValueOf(int program) { return L"Launch" + std::to_wstring(79 + program); }

// UTF-16 little-endian, zero-filled to `size` bytes.
std::string Wide(std::wstring_view text, size_t size)
{
    // For example "ab" with size 6 gives 61 00 62 00 00 00; a size below twice the length
    // truncates the text instead.
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.resize(size, '\0');
    return bytes;
}

// Type and bytes are compared together, so a changed type or a changed length both break equality.
struct Stored {
    DWORD type;
    std::string bytes;
    bool operator==(const Stored&) const = default;
};

// Every value under Init, by name.
std::map<std::wstring, Stored> InitValues()
{
    std::map<std::wstring, Stored> values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInit, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // The first call passes no data buffer and only learns the type and byte size; enumeration
    // ends at the first index that does not succeed.
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        DWORD nameLength = 64, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::string bytes(size, '\0');
        // The name length is in/out and was overwritten by the first call, so it is reset before
        // the second.
        nameLength = 64;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
        values[name] = {type, bytes};
    }
    RegCloseKey(key);
    return values;
}

struct Harness {
    // Every test starts with an existing, empty Init key; tests that need it absent delete it
    // themselves.
    Harness() { registry.CreateKey(HKEY_LOCAL_MACHINE, kInit); }
    void Seed(const std::wstring& name, DWORD type, const std::string& bytes) const
    {
        registry.SetValue(HKEY_LOCAL_MACHINE, kInit, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    void SeedPath(int program, std::wstring_view path) const
    {
        // Stores the terminating null as well: an 18-character path gives 38 bytes, which later
        // checks rely on.
        Seed(ValueOf(program), REG_SZ, Wide(path, (path.size() + 1) * 2));
    }
    // The user puts the caret into a program's box.
    void Focus(int program) const { SetFocus(host.Item(BoxOf(program))); }
    std::vector<std::wstring> Messages() const
    {
        std::vector<std::wstring> texts;
        for (const auto& box : seams.boxes.shown) {
            // Each box must be plain MB_OK; tests compare the joined "caption: text" strings.
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK)) << "no icon";
            texts.push_back(box.caption + L": " + box.text);
        }
        return texts;
    }

    ScratchRegistry registry;
    Seams seams;
    // Members are built in declaration order, so the registry and seams exist before the page is
    // hosted and outlive it.
    PageHost<AutoExecutePage> host;
};

TEST(AutoExecutePage, LoadsTheTenEntriesAndSavesEachAsFourHundredBytes)
{
    Harness h;
    h.SeedPath(1, L"\\Windows\\first.exe");
    h.SeedPath(10, L"\\Windows\\tenth.exe");
    // An entry holding only an empty string still shows as an empty box.
    h.SeedPath(5, L"");
    // Launch10 and Launch90 are outside Launch80 to Launch89 and must come through the save
    // unchanged.
    h.Seed(L"Launch10", REG_SZ, Wide(L"shell.exe", 20));
    h.Seed(L"Launch90", REG_SZ, Wide(L"other.exe", 20));
    h.host.Open();
    for (int program = 1; program <= 10; ++program) {
        const std::wstring shown = program == 1 ? L"\\Windows\\first.exe" : program == 10 ? L"\\Windows\\tenth.exe" : L"";
        EXPECT_EQ(h.host.Text(BoxOf(program)), shown) << program;
    }

    h.host.Type(BoxOf(2), L"\\Temp\\second.exe");
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    std::map<std::wstring, Stored> expected{
        {L"Launch10", {REG_SZ, Wide(L"shell.exe", 20)}},
        {L"Launch90", {REG_SZ, Wide(L"other.exe", 20)}},
    };
    for (int program = 1; program <= 10; ++program)
        expected[ValueOf(program)] = {REG_SZ, Wide(h.host.Text(BoxOf(program)), 400)};
    // Confirms that the text typed into Program 2 landed in Launch81.
    EXPECT_EQ(expected[L"Launch81"].bytes.substr(0, 4), Wide(L"\\T", 4));
    EXPECT_EQ(InitValues(), expected);
    EXPECT_TRUE(h.Messages().empty());
    // A save with no failures records no flush.
    EXPECT_TRUE(h.seams.flush.flushed.empty());
}

TEST(AutoExecutePage, NoEntriesGiveTenEmptyBoxesAndASaveCreatesAllTen)
{
    Harness h;
    h.host.Open();
    for (int program = 1; program <= 10; ++program)
        EXPECT_EQ(h.host.Text(BoxOf(program)), L"") << program;
    // Browse stays disabled until a program box has had the focus.
    EXPECT_FALSE(h.host.Enabled(IDC_AUTOEXEC_BROWSE));
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    std::map<std::wstring, Stored> expected;
    for (int program = 1; program <= 10; ++program)
        expected[ValueOf(program)] = {REG_SZ, std::string(400, '\0')};
    EXPECT_EQ(InitValues(), expected);
}

TEST(AutoExecutePage, BrowseFillsTheBoxThatHadTheFocusOnce)
{
    Harness h;
    h.host.Open();
    h.Focus(4);
    EXPECT_TRUE(h.host.Enabled(IDC_AUTOEXEC_BROWSE));
    h.seams.files.Answer(L"C:\\windows\\notepad.exe");
    h.host.Click(IDC_AUTOEXEC_BROWSE);
    ASSERT_EQ(h.seams.files.requests.size(), 1u);
    EXPECT_EQ(h.seams.files.requests[0].filter, L"ALL Files(*.*)|*.*");
    // Only these two flags are checked; any other flags are left free.
    EXPECT_EQ(h.seams.files.requests[0].flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST),
              static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
    for (int program = 1; program <= 10; ++program)
        EXPECT_EQ(h.host.Text(BoxOf(program)), program == 4 ? L"C:\\windows\\notepad.exe" : L"") << program;
    // A successful fill disables Browse again, so one focus allows one fill.
    EXPECT_FALSE(h.host.Enabled(IDC_AUTOEXEC_BROWSE));

    // A save leaves the choice where it was: Browse fills Program 4 again.
    h.Focus(4);
    // Focus moves to Confirm before the click, yet the next Browse still targets Program 4.
    SetFocus(h.host.Item(IDC_AUTOEXEC_CONFIRM));
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    h.seams.files.Answer(L"C:\\windows\\regedit.exe");
    h.host.Click(IDC_AUTOEXEC_BROWSE);
    EXPECT_EQ(h.host.Text(BoxOf(4)), L"C:\\windows\\regedit.exe");
    EXPECT_EQ(h.host.Text(BoxOf(5)), L"");
}

TEST(AutoExecutePage, CancelledOrTooLongPickChangesNothing)
{
    struct Case {
        const char* name;
        std::optional<std::wstring> answer;
        std::vector<std::wstring> messages;
    };
    // "C:\" plus 197 characters is 200, one above the 199-character limit.
    const Case cases[] = {
        {"cancelled", std::nullopt, {}},
        {"200 characters", L"C:\\" + std::wstring(197, L'x'),
         {L"Auto-Execute: The path of this file is longer than 199 characters. Please choose another file."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.SeedPath(7, L"\\Windows\\kept.exe");
        h.host.Open();
        h.Focus(7);
        h.seams.files.Answer(c.answer);
        h.host.Click(IDC_AUTOEXEC_BROWSE);
        EXPECT_EQ(h.host.Text(BoxOf(7)), L"\\Windows\\kept.exe");
        // Unlike a successful pick, a cancelled or refused one leaves Browse enabled.
        EXPECT_TRUE(h.host.Enabled(IDC_AUTOEXEC_BROWSE));
        EXPECT_EQ(h.Messages(), c.messages);
    }
}

TEST(AutoExecutePage, AFailedWriteIsReportedOnceAndTheOthersAreWritten)
{
    Harness h;
    h.host.Open();
    // Launch83 is Program 4's value.
    h.seams.writes.failing = {L"Launch83"};
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    EXPECT_EQ(h.Messages(), std::vector<std::wstring>{L"Auto-Execute: AutoRun RegSetValueEx Failed"});
    const auto values = InitValues();
    // Nine of ten are stored; Launch89 shows that writes after the failed one still happen.
    EXPECT_EQ(values.size(), 9u);
    EXPECT_EQ(values.count(L"Launch83"), 0u);
    EXPECT_EQ(values.count(L"Launch89"), 1u);
}

TEST(AutoExecutePage, WithoutTheStartupKeyNothingIsWritten)
{
    Harness h;
    h.SeedPath(1, L"\\Windows\\first.exe");
    h.host.Open();
    // The key is removed after the page has loaded, so only the save meets its absence.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kInit);
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    EXPECT_EQ(h.Messages(), std::vector<std::wstring>{L"Add Auto-run: RegOpenKeyEx Failed"});
    // The failed save does not recreate the key.
    EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, kInit));
    EXPECT_TRUE(h.seams.writes.written.empty());
}

// A value the page could not read shows an empty box; unless the user
// fills that box, a save leaves the value as it was.
TEST(AutoExecutePage, AnUnreadableEntrySurvivesASave)
{
    // 253 characters plus padding to 508 bytes, more than a 200-unit box can hold.
    const std::string longer = Wide(L"\\Windows\\" + std::wstring(240, L'y') + L".exe", 2 * 254);
    // 200 characters fill all 400 bytes, leaving no terminating null.
    const std::string unterminated = Wide(std::wstring(200, L'z'), 400);
    const DWORD number = 42;
    const std::string dword(reinterpret_cast<const char*>(&number), 4);

    Harness h;
    h.Seed(ValueOf(2), REG_SZ, longer);
    h.Seed(ValueOf(3), REG_DWORD, dword);
    h.Seed(ValueOf(4), REG_SZ, unterminated);
    // Right-looking data under the wrong type, REG_BINARY.
    h.Seed(ValueOf(5), REG_BINARY, Wide(L"x", 4));
    h.host.Open();
    for (int program : {2, 3, 4, 5})
        EXPECT_EQ(h.host.Text(BoxOf(program)), L"") << program;

    h.host.Type(BoxOf(5), L"\\Windows\\typed.exe");
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    auto values = InitValues();
    EXPECT_EQ(values[ValueOf(2)], (Stored{REG_SZ, longer}));
    EXPECT_EQ(values[ValueOf(3)], (Stored{REG_DWORD, dword}));
    EXPECT_EQ(values[ValueOf(4)], (Stored{REG_SZ, unterminated}));
    EXPECT_EQ(values[ValueOf(5)], (Stored{REG_SZ, Wide(L"\\Windows\\typed.exe", 400)}));
    // Program 1 was never seeded and is created empty.
    EXPECT_EQ(values[ValueOf(1)], (Stored{REG_SZ, std::string(400, '\0')}));
    EXPECT_TRUE(h.Messages().empty());

    // Filled by Browse, the box is the user's too.
    h.Focus(3);
    h.seams.files.Answer(L"C:\\windows\\notepad.exe");
    h.host.Click(IDC_AUTOEXEC_BROWSE);
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    EXPECT_EQ(InitValues()[ValueOf(3)], (Stored{REG_SZ, Wide(L"C:\\windows\\notepad.exe", 400)}));
    EXPECT_EQ(InitValues()[ValueOf(2)], (Stored{REG_SZ, longer}));
}

// The key was missing when the page opened: whatever it holds by the save
// was never shown, so nothing the user did not type is written.
TEST(AutoExecutePage, EntriesThatAppearedAfterOpeningAreNotOverwritten)
{
    Harness h;
    // The key is gone when the page opens and is seeded only afterwards.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kInit);
    h.host.Open();
    h.SeedPath(1, L"\\Windows\\first.exe");
    h.host.Type(BoxOf(2), L"\\Windows\\second.exe");
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    const auto values = InitValues();
    // Only Program 1, kept at its seeded 38 bytes, and the typed Program 2 exist; the untouched
    // boxes create nothing.
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at(ValueOf(1)).bytes, Wide(L"\\Windows\\first.exe", 38));
    EXPECT_EQ(values.at(ValueOf(2)).bytes, Wide(L"\\Windows\\second.exe", 400));
}

TEST(AutoExecutePage, PathsLongerThanTheBoxAreRefused)
{
    Harness h;
    h.SeedPath(2, L"\\Windows\\kept.exe");
    h.host.Open();
    // 233 characters in all.
    const std::wstring tooLong = L"C:\\" + std::wstring(230, L'x');
    h.host.Type(BoxOf(1), tooLong);
    // Typing stops at 199 characters, the box's limit.
    EXPECT_EQ(h.host.Text(BoxOf(1)), tooLong.substr(0, 199));
    // SetText puts all 233 characters in, and EM_SETMODIFY marks the box as edited so the save
    // treats it as user input.
    h.host.SetText(BoxOf(2), tooLong);
    h.host.Send(BoxOf(2), EM_SETMODIFY, TRUE);
    h.host.Click(IDC_AUTOEXEC_CONFIRM);
    EXPECT_EQ(h.Messages(), std::vector<std::wstring>{L"Auto-Execute: The path of Program 2 is longer than 199 "
                                                      L"characters and was not saved. Please choose a shorter path."});
    const auto values = InitValues();
    EXPECT_EQ(values.at(ValueOf(1)).bytes, Wide(tooLong.substr(0, 199), 400));
    // The refused box leaves Program 2's seeded 36 bytes in place.
    EXPECT_EQ(values.at(ValueOf(2)).bytes, Wide(L"\\Windows\\kept.exe", 36));
    // The refusal skips only one write; all ten values still exist.
    EXPECT_EQ(values.size(), 10u);
}

}  // namespace
