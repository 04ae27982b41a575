/*
 * Tests the network services page, which switches FTP and Telnet authentication, stores a
 * scrambled password under NORVEX, and sets the FTP and HTTP default directories, all in a
 * ScratchRegistry. Each test builds a fresh Harness, which seeds the servers' keys. It opens the
 * page in a PageHost and types, clicks and sends messages to its controls. It then reads the
 * registry back as raw bytes and checks what the Seams object recorded: values written, flushes,
 * pauses and message boxes. Most tests are tables of cases run in a loop, each case with its own
 * Harness, so no value or record carries over between cases.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/network/NetworkServicesPage.h"
#include "resources/resource.h"
#include "support/Fakes.h"
#include "support/PageHost.h"
#include "support/ScratchRegistry.h"

using testing_support::PageHost;
using testing_support::ScratchRegistry;
using testing_support::Seams;

namespace {

// kFtpAuth and kFtpDir differ only in letter case. Registry key names are case-insensitive, so
// both name the same key.
constexpr wchar_t kFtpAuth[] = L"comm\\FTPD";
constexpr wchar_t kTelnetAuth[] = L"comm\\TELNETD";
constexpr wchar_t kFtpDir[] = L"Comm\\FTPD";
constexpr wchar_t kHttpDir[] = L"Comm\\HTTPD\\VROOTS\\/";
constexpr wchar_t kNorvex[] = L"NORVEX";
// The text is kept exactly as the page shows it, because the message boxes are compared character
// for character.
constexpr wchar_t kMismatch[] = L"Password do not match,Please retype identical passwords in both boxes";

// Raw value data as the registry returns it. Dword gives the four bytes of a REG_DWORD in native
// byte order.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof(value)); }

// UTF-16 little-endian, zero-filled to `size` bytes.
std::string Wide(std::wstring_view text, size_t size)
{
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.resize(size, '\0');
    return bytes;
}

// "secret" as the servers store it.
const std::string kSecretPa1 = Bytes({0x4F, 0, 0x14, 0, 0xFD, 0, 0x79, 0, 0xB7, 0, 0x10, 0});

// The folder holding the test program. It surely exists, so the directory tests use it as a
// directory the page can find.
std::wstring TestFolder()
{
    wchar_t self[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    return path.substr(0, path.find_last_of(L'\\'));
}

// The page with every seam faked, over a registry that holds the servers'
// keys as the controller's factory registry has them.
struct Harness {
    // Both servers start with authentication off, and the HTTP and NORVEX keys exist but are
    // empty, so the page has keys to open and write into.
    Harness()
    {
        registry.SetDword(HKEY_LOCAL_MACHINE, kFtpAuth, L"UseAuthentication", 0);
        registry.SetDword(HKEY_LOCAL_MACHINE, kTelnetAuth, L"UseAuthentication", 0);
        registry.CreateKey(HKEY_LOCAL_MACHINE, kHttpDir);
        registry.CreateKey(HKEY_LOCAL_MACHINE, kNorvex);
    }
    void SeedDirectory(const wchar_t* key, const wchar_t* name, std::wstring_view text) const
    {
        // (n + 1) * 2 bytes include the terminator. "\\Temp" is stored as 12 bytes and "\\WWW" as
        // 10, the sizes later checks expect when a value is left untouched.
        const std::string bytes = Wide(text, (text.size() + 1) * 2);
        registry.SetValue(HKEY_LOCAL_MACHINE, key, name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    void SeedPassword(const std::string& pa1, DWORD pa2) const
    {
        registry.SetValue(HKEY_LOCAL_MACHINE, kNorvex, L"Pa1", REG_BINARY, pa1.data(), static_cast<DWORD>(pa1.size()));
        registry.SetDword(HKEY_LOCAL_MACHINE, kNorvex, L"Pa2", pa2);
    }
    // Returns "(missing)" when the value cannot be read, so a comparison with expected bytes fails
    // visibly instead of matching an empty string.
    std::string Value(const wchar_t* key, const wchar_t* name, DWORD expectedType) const
    {
        DWORD type = REG_NONE;
        std::string bytes;
        if (!registry.Read(HKEY_LOCAL_MACHINE, key, name, type, bytes))
            return "(missing)";
        EXPECT_EQ(type, expectedType) << "type of " << std::string(name, name + wcslen(name));
        return bytes;
    }
    // BM_CLICK goes through the control as a press would, so the check state changes as well as
    // the page being notified.
    void ClickCheckBox(int id) const { host.Send(id, BM_CLICK); }

    // Members are built in this order and destroyed in reverse, so the page's host goes before the
    // seams and the scratch registry.
    ScratchRegistry registry;
    Seams seams;
    PageHost<NetworkServicesPage> host;
};

// ---------------------------------------------------------------------------
// Opening

TEST(NetworkPageOpening, PasswordBoxesFollowTheAuthenticationValues)
{
    struct Case {
        const char* name;
        DWORD ftp, telnet;
        bool storePassword;
        std::wstring text;
        bool enabled;
        // A mask of 0 means the box shows its text in plain characters.
        wchar_t mask;
    };
    // When a server is on, the boxes show one '*' per stored character (Pa2 of 6 gives six), or
    // nothing when no password is stored. When both servers are off, they show a plain, disabled
    // "Disable". Only the value 1 checks a box; 2 does not.
    const Case cases[] = {
        {"both off: readable Disable", 0, 0, true, L"Disable", false, 0},
        {"FTP on, six characters stored", 1, 0, true, L"******", true, L'*'},
        {"Telnet on, no password stored", 0, 1, false, L"", true, L'*'},
        {"only 1 counts as on", 2, 0, true, L"Disable", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kFtpAuth, L"UseAuthentication", c.ftp);
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kTelnetAuth, L"UseAuthentication", c.telnet);
        if (c.storePassword)
            h.SeedPassword(kSecretPa1, 6);
        h.host.Open();
        EXPECT_EQ(h.host.Send(IDC_NET_FTP, BM_GETCHECK), c.ftp == 1 ? BST_CHECKED : BST_UNCHECKED);
        EXPECT_EQ(h.host.Send(IDC_NET_TELNET, BM_GETCHECK), c.telnet == 1 ? BST_CHECKED : BST_UNCHECKED);
        for (int box : {IDC_NET_PASSWORD, IDC_NET_CONFIRM_PASSWORD}) {
            EXPECT_EQ(h.host.Text(box), c.text);
            EXPECT_EQ(h.host.Enabled(box), c.enabled);
            EXPECT_EQ(static_cast<wchar_t>(h.host.Send(box, EM_GETPASSWORDCHAR)), c.mask);
        }
    }
}

TEST(NetworkPageOpening, ShowsEachDirectoryInItsBoxAndLabel)
{
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;  // empty: no value
        std::wstring shown;
    };
    // The page reads into a 200-byte buffer of 100 code units. 99 characters plus a terminator
    // fit; 100 characters leave no room for the terminator.
    const std::wstring longest(99, L'd'), tooLong(100, L'd');
    const Case cases[] = {
        {"stored", REG_SZ, Wide(L"\\Temp", 200), L"\\Temp"},
        {"99 characters", REG_SZ, Wide(longest, 200), longest},
        {"missing", REG_NONE, "", L""},
        {"100 characters without room for the terminator", REG_SZ, Wide(tooLong, 200), L""},
        {"longer than the buffer", REG_SZ, Wide(tooLong, 202), L""},
        {"not text", REG_DWORD, Dword(7), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // An empty byte string stands for no value at all, so the "missing" case writes nothing to
        // either key.
        if (!c.bytes.empty()) {
            h.registry.SetValue(HKEY_LOCAL_MACHINE, kFtpDir, L"DefaultDir", c.type, c.bytes.data(),
                                static_cast<DWORD>(c.bytes.size()));
            h.registry.SetValue(HKEY_LOCAL_MACHINE, kHttpDir, L"Default", c.type, c.bytes.data(),
                                static_cast<DWORD>(c.bytes.size()));
        }
        h.host.Open();
        EXPECT_EQ(h.host.Text(IDC_NET_FTP_DIR), c.shown);
        EXPECT_EQ(h.host.Text(IDC_NET_HTTP_DIR), c.shown);
        EXPECT_EQ(h.host.Text(IDC_NET_FTP_DIR_LABEL), L"Change FTP default directory " + c.shown + L" to :");
        EXPECT_EQ(h.host.Text(IDC_NET_HTTP_DIR_LABEL), L"Change HTTP default directory " + c.shown + L" to :");
        // A short pause on either side of each directory read.
        EXPECT_EQ(h.seams.clock.pauses, (std::vector<DWORD>{10, 10, 10, 10}));
        // An empty box names no directory: a value the page could not show
        // is not replaced.
        if (c.shown.empty()) {
            h.host.Click(IDC_NET_STORE_FTP_DIR);
            DWORD type = REG_NONE;
            std::string after;
            // The read succeeds only when the case stored a value, and the bytes come back
            // unchanged.
            EXPECT_EQ(h.registry.Read(HKEY_LOCAL_MACHINE, kFtpDir, L"DefaultDir", type, after), !c.bytes.empty());
            EXPECT_EQ(after, c.bytes);
            ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
            EXPECT_EQ(h.seams.boxes.shown[0].caption, L"Directory Not exist");
        }
    }
}

// ---------------------------------------------------------------------------
// Check boxes

TEST(NetworkPageCheckBoxes, EachClickWritesItsServerAndSetsThePasswordBoxes)
{
    struct Case {
        const char* name;
        DWORD ftpBefore, telnetBefore;
        int clicked;
        std::vector<std::wstring> written;
        // Turning FTP on writes {1, 0, 0, 0} to these four values; turning it off writes {0, 1, 1,
        // 1}.
        std::vector<DWORD> ftpValues;  // UseAuthentication, AllowAnonymous, ...Vroots, ...Upload
        DWORD telnetValue;
        std::wstring boxes;
        bool enabled;
    };
    // Each click writes only its own server's values. The password boxes are emptied and enabled
    // while either server stays on, and show a disabled "Disable" once both are off.
    const Case cases[] = {
        {"FTP on",
         0, 0, IDC_NET_FTP,
         {L"UseAuthentication", L"AllowAnonymous", L"AllowAnonymousVroots", L"AllowAnonymousUpload"},
         {1, 0, 0, 0}, 0, L"", true},
        {"FTP off while Telnet is on",
         1, 1, IDC_NET_FTP,
         {L"UseAuthentication", L"AllowAnonymous", L"AllowAnonymousVroots", L"AllowAnonymousUpload"},
         {0, 1, 1, 1}, 1, L"", true},
        {"FTP off, Telnet off",
         1, 0, IDC_NET_FTP,
         {L"UseAuthentication", L"AllowAnonymous", L"AllowAnonymousVroots", L"AllowAnonymousUpload"},
         {0, 1, 1, 1}, 0, L"Disable", false},
        {"Telnet on", 0, 0, IDC_NET_TELNET, {L"UseAuthentication"}, {}, 1, L"", true},
        {"Telnet off while FTP is on", 1, 1, IDC_NET_TELNET, {L"UseAuthentication"}, {}, 0, L"", true},
        {"Telnet off, FTP off", 0, 1, IDC_NET_TELNET, {L"UseAuthentication"}, {}, 0, L"Disable", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kFtpAuth, L"UseAuthentication", c.ftpBefore);
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kTelnetAuth, L"UseAuthentication", c.telnetBefore);
        h.SeedPassword(kSecretPa1, 6);
        h.host.Open();
        h.ClickCheckBox(c.clicked);
        EXPECT_EQ(h.seams.writes.written, c.written);
        const wchar_t* names[] = {L"UseAuthentication", L"AllowAnonymous", L"AllowAnonymousVroots",
                                  L"AllowAnonymousUpload"};
        for (size_t i = 0; i < c.ftpValues.size(); ++i)
            EXPECT_EQ(h.Value(kFtpAuth, names[i], REG_DWORD), Dword(c.ftpValues[i])) << i;
        EXPECT_EQ(h.Value(kTelnetAuth, L"UseAuthentication", REG_DWORD), Dword(c.telnetValue));
        for (int box : {IDC_NET_PASSWORD, IDC_NET_CONFIRM_PASSWORD}) {
            EXPECT_EQ(h.host.Text(box), c.boxes);
            EXPECT_EQ(h.host.Enabled(box), c.enabled);
        }
        // Nothing is saved and the stored password is left as it was.
        EXPECT_TRUE(h.seams.flush.flushed.empty());
        EXPECT_EQ(h.Value(kNorvex, L"Pa1", REG_BINARY), kSecretPa1);
    }
}

// A missing server key: the box still shows its new state.
TEST(NetworkPageCheckBoxes, MissingKeyChangesNothingButTheBox)
{
    Harness h;
    // Only the Telnet key is deleted, so the click has nothing to open for that server.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTelnetAuth);
    h.host.Open();
    h.ClickCheckBox(IDC_NET_TELNET);
    EXPECT_EQ(h.host.Send(IDC_NET_TELNET, BM_GETCHECK), BST_CHECKED);
    // The click does not re-create the key, and no message is shown for it.
    EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, kTelnetAuth));
    EXPECT_TRUE(h.host.Enabled(IDC_NET_PASSWORD));
    EXPECT_TRUE(h.seams.boxes.shown.empty());
}

// ---------------------------------------------------------------------------
// The password

TEST(NetworkPagePassword, PlaceholdersNeverBecomeThePassword)
{
    struct Case {
        const char* name;
        DWORD ftp;
        // Only boxes with a non-empty typed value are typed into, so "nothing typed" leaves both
        // boxes as the page filled them.
        std::wstring typedPassword, typedConfirm;  // empty: box left alone
        std::string pa1;
        DWORD pa2;
        std::vector<std::wstring> messages;
    };
    // Both boxes must match exactly, letter case included. Otherwise the stored pair stays and one
    // mismatch box is shown.
    const Case cases[] = {
        {"nothing typed keeps the stored password", 1, L"", L"", kSecretPa1, 6, {}},
        {"retyped in both boxes", 1, L"abc", L"abc", Bytes({0x5D, 0, 0x13, 0, 0xFD, 0}), 3, {}},
        {"typed in one box only", 1, L"abc", L"", kSecretPa1, 6, {kMismatch}},
        {"letter case counts", 1, L"abc", L"ABC", kSecretPa1, 6, {kMismatch}},
        // Only the hidden password command stores while both are off: the
        // readable "Disable" is no password either.
        {"Disable", 0, L"", L"", kSecretPa1, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kFtpAuth, L"UseAuthentication", c.ftp);
        h.SeedPassword(kSecretPa1, 6);
        h.host.Open();
        if (!c.typedPassword.empty())
            h.host.Type(IDC_NET_PASSWORD, c.typedPassword);
        if (!c.typedConfirm.empty())
            h.host.Type(IDC_NET_CONFIRM_PASSWORD, c.typedConfirm);
        // Store Password is clicked in every case, matched or not, and the checks below expect one
        // flush of HKEY_LOCAL_MACHINE each time.
        h.host.Click(IDC_NET_STORE_PASSWORD);
        EXPECT_EQ(h.Value(kNorvex, L"Pa1", REG_BINARY), c.pa1);
        EXPECT_EQ(h.Value(kNorvex, L"Pa2", REG_DWORD), Dword(c.pa2));
        std::vector<std::wstring> messages;
        for (const auto& box : h.seams.boxes.shown) {
            messages.push_back(box.text);
            EXPECT_EQ(box.caption, L"ERROR");
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
        }
        EXPECT_EQ(messages, c.messages);
        // Saved on every way out.
        EXPECT_EQ(h.seams.flush.flushed, std::vector<HKEY>{HKEY_LOCAL_MACHINE});
    }
}

// Switching the servers empties the boxes for a new password; boxes nobody
// typed into then keep the stored one, whatever Confirm Settings does.
TEST(NetworkPagePassword, ServersSwitchedWithoutTypingKeepTheStoredPassword)
{
    struct Case {
        const char* name;
        // Harness starts both servers off, so the test turns them on before opening the page.
        std::vector<int> clicks;  // FTP and Telnet start on
    };
    const Case cases[] = {
        {"one server off, the other on", {IDC_NET_FTP}},
        {"a server off and on again", {IDC_NET_TELNET, IDC_NET_TELNET}},
        {"both off and one on again", {IDC_NET_FTP, IDC_NET_TELNET, IDC_NET_FTP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kFtpAuth, L"UseAuthentication", 1);
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kTelnetAuth, L"UseAuthentication", 1);
        h.SeedPassword(kSecretPa1, 6);
        h.host.Open();
        for (int id : c.clicks)
            h.ClickCheckBox(id);
        // Confirm Settings with untouched, emptied boxes must leave Pa1 and Pa2 as seeded.
        h.host.Click(IDC_NET_CONFIRM_SETTINGS);
        EXPECT_EQ(h.Value(kNorvex, L"Pa1", REG_BINARY), kSecretPa1);
        EXPECT_EQ(h.Value(kNorvex, L"Pa2", REG_DWORD), Dword(6));
        EXPECT_EQ(h.seams.flush.flushed.size(), 1u);
    }
}

TEST(NetworkPagePassword, StoresEachCodeUnitScrambledWithTheRepeatingKey)
{
    struct Case {
        const char* name;
        std::wstring password;
        std::string pa1;
    };
    const Case cases[] = {
        {"two empty boxes", L"", ""},
        // The seventh character takes the first key byte again.
        {"seven characters", L"abcdefg", Bytes({0x5D, 0, 0x13, 0, 0xFD, 0, 0x6F, 0, 0xB7, 0, 0x02, 0, 0x5B, 0})},
        // Only the low byte is scrambled.
        {"beyond 8 bits", L"\u00E9\u4E2D", Bytes({0xD5, 0x00, 0x5C, 0x4E})},
        {"nine characters, the longest", L"123456789",
         Bytes({0x0D, 0, 0x43, 0, 0xAD, 0, 0x3F, 0, 0xE7, 0, 0x52, 0, 0x0B, 0, 0x49, 0, 0xA7, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.SeedPassword(kSecretPa1, 6);
        h.host.Open();
        // FTP starts off in the Harness, so this click turns it on and leaves the boxes enabled.
        h.ClickCheckBox(IDC_NET_FTP);  // empties both boxes for a new password
        // An empty password is one that somebody typed and took back: boxes
        // left as the page emptied them keep the stored one.
        for (int box : {IDC_NET_PASSWORD, IDC_NET_CONFIRM_PASSWORD}) {
            // Type replaces the box's text, as the expected Pa2 of the password's length shows.
            // The first Type only marks the box as typed into.
            h.host.Type(box, L"x");
            h.host.Type(box, c.password);
        }
        h.host.Click(IDC_NET_CONFIRM_SETTINGS);
        EXPECT_EQ(h.Value(kNorvex, L"Pa1", REG_BINARY), c.pa1);
        // Pa2 is the number of characters: 0 for the empty password, 9 for "123456789".
        EXPECT_EQ(h.Value(kNorvex, L"Pa2", REG_DWORD), Dword(static_cast<DWORD>(c.password.size())));
        EXPECT_EQ(h.seams.flush.flushed.size(), 1u);
    }
}

// A failed save is told; a failed write of the text keeps the stored length
// with the stored text, so the pair still makes the old password.
TEST(NetworkPagePassword, WhatCannotBeSavedIsToldAndAPairIsNeverMixed)
{
    for (const bool saveFails : {true, false}) {
        SCOPED_TRACE(saveFails ? "the save fails" : "the text cannot be written");
        Harness h;
        h.SeedPassword(kSecretPa1, 6);
        if (saveFails)
            h.seams.flush.result = ERROR_WRITE_FAULT;
        else
            h.seams.writes.failing = {L"Pa1"};
        h.host.Open();
        h.ClickCheckBox(IDC_NET_FTP);
        for (int box : {IDC_NET_PASSWORD, IDC_NET_CONFIRM_PASSWORD})
            h.host.Type(box, L"abc");
        h.host.Click(IDC_NET_STORE_PASSWORD);

        // The new Pa1 is in the registry only when its write went through and the flush failed.
        EXPECT_EQ(h.Value(kNorvex, L"Pa1", REG_BINARY) == kSecretPa1, !saveFails);
        // The new length 3 lands only when Pa1 was written. After a refused Pa1 write, Pa2 keeps
        // 6, so it stays paired with the old text.
        EXPECT_EQ(h.Value(kNorvex, L"Pa2", REG_DWORD), Dword(saveFails ? 3 : 6));
        if (saveFails) {
            ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
            EXPECT_EQ(h.seams.boxes.shown[0].text, L"The change could not be saved: RegFlushKey failed. It is in "
                                                   L"effect until the controller restarts, and is lost then.");
            EXPECT_EQ(h.seams.boxes.shown[0].caption, L"Save Registry");
            EXPECT_EQ(h.seams.boxes.shown[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
        } else {
            EXPECT_TRUE(h.seams.boxes.shown.empty());
        }
    }
}

TEST(NetworkPagePassword, LongerThanNineCharactersIsRefused)
{
    Harness h;
    h.registry.SetDword(HKEY_LOCAL_MACHINE, kFtpAuth, L"UseAuthentication", 1);
    h.SeedPassword(kSecretPa1, 6);
    h.host.Open();
    // Typing stops at nine characters.
    h.host.Type(IDC_NET_PASSWORD, L"0123456789AB");
    EXPECT_EQ(h.host.Text(IDC_NET_PASSWORD), L"012345678");
    // Ten characters put in by other means are refused with a message.
    h.host.SetText(IDC_NET_PASSWORD, L"0123456789");
    h.host.SetText(IDC_NET_CONFIRM_PASSWORD, L"0123456789");
    // Text set with WM_SETTEXT does not count as typed, so the box is marked modified by hand to
    // reach the length check.
    h.host.Send(IDC_NET_PASSWORD, EM_SETMODIFY, TRUE);
    h.host.Click(IDC_NET_STORE_PASSWORD);
    ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
    EXPECT_EQ(h.seams.boxes.shown[0].text, L"The password is longer than 9 characters and was not stored.");
    EXPECT_EQ(h.Value(kNorvex, L"Pa1", REG_BINARY), kSecretPa1);
    EXPECT_EQ(h.Value(kNorvex, L"Pa2", REG_DWORD), Dword(6));
    // The registry is still flushed once, although nothing was stored.
    EXPECT_EQ(h.seams.flush.flushed.size(), 1u);
}

TEST(NetworkPagePassword, WithoutItsKeyNothingIsStoredAndTheRegistryIsSaved)
{
    Harness h;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kNorvex);
    h.host.Open();
    // Turning Telnet on enables the boxes, so the password can be typed in.
    h.ClickCheckBox(IDC_NET_TELNET);
    h.host.Type(IDC_NET_PASSWORD, L"abc");
    h.host.Type(IDC_NET_CONFIRM_PASSWORD, L"abc");
    h.host.Click(IDC_NET_STORE_PASSWORD);
    EXPECT_FALSE(h.registry.KeyExists(HKEY_LOCAL_MACHINE, kNorvex));
    EXPECT_TRUE(h.seams.boxes.shown.empty());
    EXPECT_EQ(h.seams.flush.flushed.size(), 1u);
}

TEST(NetworkPagePassword, GetPasswordReadsNoMoreThanIsStored)
{
    struct Case {
        const char* name;
        std::string pa1;
        DWORD pa2;
        std::wstring read;
    };
    // 300 code units of "A" as the servers store them.
    const unsigned char key[] = {0x3C, 0x71, 0x9E, 0x0B, 0xD2, 0x64};
    std::string many;
    // Each unit is 'A' XORed with key byte i % 6, with a zero high byte: 600 bytes in all.
    for (int i = 0; i < 300; ++i)
        many += Bytes({static_cast<unsigned char>('A' ^ key[i % 6]), 0});
    const Case cases[] = {
        {"as stored", kSecretPa1, 6, L"secret"},
        {"a shorter length", kSecretPa1, 3, L"sec"},
        {"a length beyond what is stored", kSecretPa1, 50, L"secret"},
        {"a huge length over a long value", many, 0xFFFFFFFF, std::wstring(199, L'A')},
        {"an odd byte left over", kSecretPa1 + "\x01", 7, L"secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.SeedPassword(c.pa1, c.pa2);
        h.host.Open();
        h.host.Click(IDC_NET_GET_PASSWORD);
        EXPECT_EQ(h.host.page->ReadBackPassword(), c.read);
        EXPECT_TRUE(h.seams.boxes.shown.empty());
    }
}

// ---------------------------------------------------------------------------
// Directories and Confirm Settings

TEST(NetworkPageDirectories, ConfirmSettingsStoresInItsOrderWhateverEachStepReports)
{
    const std::wstring here = TestFolder();
    const std::wstring missing = here + L"\\no-such-folder";
    WIN32_FIND_DATAW data{};
    ASSERT_EQ(FindFirstFileW(missing.c_str(), &data), INVALID_HANDLE_VALUE);
    // Taken right after the failed FindFirstFileW, so the expected message carries the same code
    // the page gets for that path.
    const DWORD notFound = GetLastError();
    ASSERT_NE(notFound, 0u);
    const auto notExist = [](DWORD code) {
        return L"Directory not exist, please create it first. ErrCode : " + std::to_wstring(code);
    };

    struct Case {
        const char* name;
        std::wstring ftp, http;
        std::wstring storedFtp, storedHttp;
        std::vector<std::wstring> writes;
        std::wstring message;  // empty: none
    };
    // The values are written in the order HTTP directory, FTP directory, Pa1, Pa2. A directory
    // that is not found drops only its own write and shows one message.
    const Case cases[] = {
        {"both exist", here, L"C:\\windows", here, L"C:\\windows", {L"Default", L"DefaultDir", L"Pa1", L"Pa2"}, L""},
        {"FTP missing", missing, L"C:\\windows", L"\\Temp", L"C:\\windows", {L"Default", L"Pa1", L"Pa2"},
         notExist(notFound)},
        {"HTTP missing", here, missing, here, L"\\WWW", {L"DefaultDir", L"Pa1", L"Pa2"}, notExist(notFound)},
        // A pattern finds other entries, never the path itself.
        {"FTP a pattern", here + L"\\*", L"C:\\windows", L"\\Temp", L"C:\\windows", {L"Default", L"Pa1", L"Pa2"},
         notExist(ERROR_INVALID_NAME)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Telnet is on so the password boxes are enabled and take "pw".
        h.registry.SetDword(HKEY_LOCAL_MACHINE, kTelnetAuth, L"UseAuthentication", 1);
        h.SeedDirectory(kFtpDir, L"DefaultDir", L"\\Temp");
        h.SeedDirectory(kHttpDir, L"Default", L"\\WWW");
        h.host.Open();
        h.host.Type(IDC_NET_PASSWORD, L"pw");
        h.host.Type(IDC_NET_CONFIRM_PASSWORD, L"pw");
        h.host.Type(IDC_NET_FTP_DIR, c.ftp);
        h.host.Type(IDC_NET_HTTP_DIR, c.http);
        std::vector<std::wstring> writtenBeforeFlush;
        // Records what had been written when the one flush happened, proving the flush comes after
        // every value.
        h.seams.flush.onFlush = [&] { writtenBeforeFlush = h.seams.writes.written; };
        h.host.Click(IDC_NET_CONFIRM_SETTINGS);

        EXPECT_EQ(h.seams.writes.written, c.writes);
        // One flush, after every value: what is written later is lost at a restart.
        EXPECT_EQ(h.seams.flush.flushed.size(), 1u);
        EXPECT_EQ(writtenBeforeFlush, c.writes);
        // Directories are always written as 200 bytes.
        EXPECT_EQ(h.Value(kFtpDir, L"DefaultDir", REG_SZ), c.storedFtp == L"\\Temp" ? Wide(c.storedFtp, 12)
                                                                                      : Wide(c.storedFtp, 200));
        EXPECT_EQ(h.Value(kHttpDir, L"Default", REG_SZ), c.storedHttp == L"\\WWW" ? Wide(c.storedHttp, 10)
                                                                                    : Wide(c.storedHttp, 200));
        EXPECT_EQ(h.Value(kNorvex, L"Pa2", REG_DWORD), Dword(2));
        // Each box shows what the registry holds afterwards.
        EXPECT_EQ(h.host.Text(IDC_NET_FTP_DIR), c.storedFtp);
        EXPECT_EQ(h.host.Text(IDC_NET_HTTP_DIR), c.storedHttp);
        EXPECT_EQ(h.host.Text(IDC_NET_FTP_DIR_LABEL), L"Change FTP default directory " + c.storedFtp + L" to :");
        EXPECT_EQ(h.host.Text(IDC_NET_HTTP_DIR_LABEL), L"Change HTTP default directory " + c.storedHttp + L" to :");
        ASSERT_EQ(h.seams.boxes.shown.size(), c.message.empty() ? 0u : 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(h.seams.boxes.shown[0].text, c.message);
            EXPECT_EQ(h.seams.boxes.shown[0].caption, L"Directory Not exist");
            EXPECT_EQ(h.seams.boxes.shown[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
        }
    }
}

TEST(NetworkPageDirectories, RegistryFailuresAreReportedByServer)
{
    struct Case {
        const char* name;
        int button;
        // Which key to delete before opening, and which value's write the seams refuse, if any.
        const wchar_t* deleteKey;  // or null
        const wchar_t* failingValue;  // or null
        std::vector<std::wstring> messages;
    };
    const Case cases[] = {
        {"FTP key missing", IDC_NET_STORE_FTP_DIR, kFtpDir, nullptr, {L"FTP RegOpenKeyEx Failed"}},
        {"FTP value refused", IDC_NET_STORE_FTP_DIR, nullptr, L"DefaultDir", {L"FTP RegSetValueEx Failed"}},
        {"HTTP key missing", IDC_NET_CONFIRM_SETTINGS, kHttpDir, nullptr, {L"HTTP RegOpenKeyEx Failed"}},
        {"HTTP value refused", IDC_NET_CONFIRM_SETTINGS, nullptr, L"Default", {L"HTTP RegSetValueEx Failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.SeedDirectory(kFtpDir, L"DefaultDir", L"\\Temp");
        if (c.deleteKey != nullptr)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, c.deleteKey);
        if (c.failingValue != nullptr)
            h.seams.writes.failing.insert(c.failingValue);
        h.host.Open();
        // Both directories are given as C:\windows, expected to exist, so any failure comes from
        // the registry and not from the existence check.
        h.host.Type(IDC_NET_FTP_DIR, L"C:\\windows");
        h.host.Type(IDC_NET_HTTP_DIR, L"C:\\windows");
        h.host.Click(c.button);
        std::vector<std::wstring> messages;
        for (const auto& box : h.seams.boxes.shown) {
            messages.push_back(box.text);
            EXPECT_EQ(box.caption, L"Save Registry");
            EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
        }
        EXPECT_EQ(messages, c.messages);
        // Confirm Settings goes on to the FTP directory after an HTTP failure.
        if (c.button == IDC_NET_CONFIRM_SETTINGS) {
            // The FTP directory is still written in full, 200 bytes, after the HTTP failure.
            EXPECT_EQ(h.Value(kFtpDir, L"DefaultDir", REG_SZ), Wide(L"C:\\windows", 200));
        }
    }
}

TEST(NetworkPageDirectories, LongerThanNinetyNineCharactersIsRefused)
{
    Harness h;
    h.SeedDirectory(kFtpDir, L"DefaultDir", L"\\Temp");
    h.host.Open();
    // 123 characters in all.
    const std::wstring longPath = L"C:\\" + std::wstring(120, L'x');
    h.host.Type(IDC_NET_FTP_DIR, longPath);
    // Typing stops at 99 characters.
    EXPECT_EQ(h.host.Text(IDC_NET_FTP_DIR), longPath.substr(0, 99));
    // SetText puts in the full 123 characters, past the typing limit, to reach the length check.
    h.host.SetText(IDC_NET_FTP_DIR, longPath);
    h.host.Click(IDC_NET_STORE_FTP_DIR);
    ASSERT_EQ(h.seams.boxes.shown.size(), 1u);
    EXPECT_EQ(h.seams.boxes.shown[0].text, L"The FTP default directory is longer than 99 characters and was not stored.");
    EXPECT_EQ(h.seams.boxes.shown[0].caption, L"Save Registry");
    // The stored value keeps its original 12 bytes, and the box goes back to showing it.
    EXPECT_EQ(h.Value(kFtpDir, L"DefaultDir", REG_SZ), Wide(L"\\Temp", 12));
    EXPECT_EQ(h.host.Text(IDC_NET_FTP_DIR), L"\\Temp");
}

// ---------------------------------------------------------------------------
// Home

TEST(NetworkPageHome, ButtonAndPictureHideTheHostWindow)
{
    for (int id : {IDC_NET_HOME, IDC_NET_HOME_ICON}) {
        Harness h;
        h.host.Open();
        // The host is shown first, so hiding it is something the click must do.
        ShowWindow(h.host.host, SW_SHOW);
        h.host.Click(id);
        EXPECT_FALSE(IsWindowVisible(h.host.host)) << id;
        EXPECT_FALSE(IsWindowVisible(h.host.Item(id))) << "stays hidden " << id;
    }
}

}  // namespace
