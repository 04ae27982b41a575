/*
 * Tests the platform information page of the System Configuration window. Each test fills a Seams
 * object with the platform, serial-port, adapter and clock inputs, then creates the window through
 * Window, which runs the page's initialisation. It then compares the page's fields with what the
 * seams recorded: calls made, pauses, bytes written and read, and message boxes. The adapter list
 * is program-wide, so StartWithoutAdapterList runs before every page, and only one Window exists
 * at a time. Slots whose module name is "6600" are read over COM1 with a command, a pause and a
 * nine-byte read; other slots show 6600 plus the module's number.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "pages/info/PlatformInfoPage.h"
#include "resources/resource.h"
#include "shell/Windows.h"
#include "support/Fakes.h"

using testing_support::FakeNetworkAdapters;
using testing_support::Seams;

namespace {

using Adapter = FakeNetworkAdapters::Adapter;

// Three six-byte adapter addresses. The MAC fields show each byte as two upper-case hex digits
// joined by " : ", as kFirstMac and kSecondMac spell out for the first two.
const Adapter kFirst{{0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF}};
const Adapter kSecond{{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}};
const Adapter kThird{{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01}};
constexpr wchar_t kFirstMac[] = L"00 : 0C : 29 : AB : CD : EF";
constexpr wchar_t kSecondMac[] = L"52 : 54 : 00 : 12 : 34 : 56";

// The adapter list is program-wide and lives for the run; every page here
// starts as the program's only page does, with none.
void StartWithoutAdapterList()
{
    // The list is freed with HeapFree on the process heap, the same heap whose HeapSize the
    // short-list test checks. If a list were left over, the next page would find it big enough and
    // skip its first, empty-list call to the enumeration.
    if (theAdapterList != nullptr)
        HeapFree(GetProcessHeap(), 0, theAdapterList);
    theAdapterList = nullptr;
    // Size and result are reset as well, so no earlier test's enumeration outcome steers the next
    // page.
    theAdapterListSize = 0;
    theEnumResult = 0;
}

// The System Configuration window, created as the launcher creates it (which
// runs the page's initialisation), for as long as this lives.
class Window {
public:
    // Every Window wraps the one program-wide theSystemConfigurationWindow. Tests therefore end
    // one, by scope, before creating the next.
    Window()
    {
        EXPECT_TRUE(theSystemConfigurationWindow.Create());
        page_ = theSystemConfigurationWindow.infoPage();
    }
    // Ending the window with IDOK lets the next Window create it, and run the page's
    // initialisation, afresh.
    ~Window() { theSystemConfigurationWindow.End(IDOK); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    PlatformInfoPage& page() const { return *page_; }
    std::wstring Field(int id) const { return page_->ItemText(id); }
    // n runs from 1 to 7 and relies on the slot IDs being consecutive: Slot(3) reads
    // IDC_INFO_SLOT1 + 2.
    std::wstring Slot(int n) const { return Field(IDC_INFO_SLOT1 + n - 1); }
    void Click(int id, WORD code = BN_CLICKED) const
    {
        // Builds WM_COMMAND the way a control notifies its parent: the control ID in the low word,
        // the notification code in the high word, and the control's handle in lParam.
        SendMessageW(page_->hwnd(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(page_->Item(id)));
    }

private:
    PlatformInfoPage* page_ = nullptr;
};

// Thirteen value fields, used to snapshot the page before Home and compare afterwards. Index 3 is
// slot 4.
constexpr int kValueFields[] = {IDC_INFO_SLOT1, IDC_INFO_SLOT2,  IDC_INFO_SLOT3,      IDC_INFO_SLOT4,
                                IDC_INFO_SLOT5, IDC_INFO_SLOT6,  IDC_INFO_SLOT7,      IDC_INFO_SERIAL,
                                IDC_INFO_MAC1,  IDC_INFO_MAC2,   IDC_INFO_FLASH_SIZE, IDC_INFO_OS_VERSION,
                                IDC_INFO_SDK_VERSION};

// Slots 1 to 7 with ordinary modules I-6601 to I-6607, except those listed,
// which are of the serially addressed series.
void FillSlots(Seams& seams, std::initializer_list<int> serialSlots = {})
{
    // Any non-zero slot number makes the page read all seven slots. Module n gets number n, so it
    // shows as I-660n (6600 + n). modules[0] is never used.
    seams.platform.slotNo = 7;
    for (int n = 1; n <= 7; ++n)
        seams.platform.modules[n] = {n, "660" + std::to_string(n)};
    for (int n : serialSlots)
        seams.platform.modules[n] = {0, "6600"};
}

class InfoPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every fixture test starts with no adapter list and one adapter, so the MAC fields always
        // have something to show unless a test changes the list.
        StartWithoutAdapterList();
        seams.adapters.adapters = {kFirst};
    }
    Seams seams;
};

TEST_F(InfoPageTest, WithoutSlotsEverythingButTheSlotsIsShown)
{
    // With no slots, the page asks for no module names and makes no pauses, as the last two checks
    // confirm.
    seams.platform.slotNo = 0;
    seams.platform.serial = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    seams.platform.osVersion = L"Windows CE 6.00 (Build 3122)";
    seams.platform.sdkVersion = L"TalPlatformSDK 2.1.4";
    seams.adapters.adapters = {kFirst};
    Window window;

    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(window.Slot(n), L"") << "slot " << n;
    // The eight serial-number bytes are shown as upper-case hex pairs separated by single spaces.
    EXPECT_EQ(window.Field(IDC_INFO_SERIAL), L"01 23 45 67 89 AB CD EF");
    EXPECT_EQ(window.Field(IDC_INFO_MAC1), kFirstMac);
    EXPECT_EQ(window.Field(IDC_INFO_MAC2), L"");  // one adapter only
    // The same flash size is expected in every test, whatever the seams are given.
    EXPECT_EQ(window.Field(IDC_INFO_FLASH_SIZE), L"4096M bytes");
    EXPECT_EQ(window.Field(IDC_INFO_OS_VERSION), L"Windows CE 6.00 (Build 3122)");
    EXPECT_EQ(window.Field(IDC_INFO_SDK_VERSION), L"TalPlatformSDK 2.1.4");
    // The exact order of the platform queries is part of what is checked, not just their count.
    EXPECT_EQ(seams.platform.calls,
              (std::vector<std::string>{"Get_Slot_No", "GetSystemSerialNumber", "GetOSversion", "GetSDKversion"}));
    EXPECT_TRUE(seams.clock.pauses.empty());
}

TEST_F(InfoPageTest, SlotsShowTheModelNumberFromTheModuleCode)
{
    seams.platform.slotNo = 2;  // any non-zero number means all seven slots
    // Index 0 is unused. A non-serial slot shows "I-" followed by 6600 plus its number, whatever
    // its name: 17 gives I-6617, -1 gives I-6599, and 12 with the name "I-6612" gives I-6612.
    // 0x7FFFFFFF (2147483647) gives 2147490247, shown without wrapping.
    seams.platform.modules = {{{},
                               {0, ""},
                               {17, "6617"},
                               {-1, "6599"},
                               {0, "660"},      // not "6600": no serial talk
                               {0, "66000"},    // nor this
                               {12, "I-6612"},
                               {0x7FFFFFFF, ""}}};
    Window window;

    const wchar_t* expected[] = {L"I-6600", L"I-6617", L"I-6599", L"I-6600", L"I-6600", L"I-6612", L"I-2147490247"};
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(window.Slot(n), expected[n - 1]) << "slot " << n;
    EXPECT_EQ(seams.platform.Count("GetNameOfModule"), 7);
    EXPECT_EQ(seams.platform.Count("ChangeSlotTo52R"), 0);
    EXPECT_TRUE(seams.serialPorts.opened.empty());
    // One 10 ms pause per slot, and no longer pauses, because no slot spoke over the serial line.
    EXPECT_EQ(seams.clock.pauses, std::vector<DWORD>(7, 10));
}

// What a slot of the serially addressed series shows for each way its
// module may answer.
TEST(InfoPageSerialModule, ShowsWhatTheModuleAnswers)
{
    // For one serial slot: whether COM1 opens, the bytes the module replies, which set-up step
    // refuses, what slot 3 then shows, and what the page wrote to the line.
    struct Case {
        const char* what;
        bool opens;
        std::string reply;
        bool refuseCommState;
        bool refuseTimeouts;
        bool refusePurge;
        const wchar_t* shown;
        const char* written;
    };
    // A nine-byte reply starting with '!' shows the five characters after the '!' and the
    // two-digit address. When open, line settings, time-outs or clearing fails, nothing is written
    // and the slot stays empty.
    const Case cases[] = {
        {"nine bytes", true, "!00ABCDE\r", false, false, false, L"I-ABCDE", "$00M\r"},
        {"eight bytes keep the carriage return", true, "!00ABCD\r", false, false, false, L"I-ABCD\r", "$00M\r"},
        {"no answer", true, "", false, false, false, L"", "$00M\r"},
        {"an answer without '!'", true, "?00ABCDE\r", false, false, false, L"", "$00M\r"},
        {"a port that does not open", false, "!00ABCDE\r", false, false, false, L"", ""},
        {"line settings refused", true, "!00ABCDE\r", true, false, false, L"", ""},
        {"time-outs refused", true, "!00ABCDE\r", false, true, false, L"", ""},
        {"a line that cannot be cleared", true, "!00ABCDE\r", false, false, true, L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartWithoutAdapterList();
        Seams seams;
        // Only slot 3 is serial, so slots 2 and 4 show whether a failure there reaches its
        // neighbours.
        FillSlots(seams, {3});
        seams.serialPorts.opens = c.opens;
        seams.serialPorts.replies = {c.reply};
        seams.serialPorts.refuseCommState = c.refuseCommState;
        seams.serialPorts.refuseTimeouts = c.refuseTimeouts;
        seams.serialPorts.refusePurge = c.refusePurge;
        // Left on the line by whatever spoke before the page.
        seams.serialPorts.waiting = "!00OLDER\r";
        seams.adapters.adapters = {kFirst};
        Window window;

        EXPECT_EQ(window.Slot(3), c.shown);
        // Neighbouring ordinary slots are unaffected by whatever happened in slot 3.
        EXPECT_EQ(window.Slot(2), L"I-6602");
        EXPECT_EQ(window.Slot(4), L"I-6604");
        EXPECT_EQ(seams.serialPorts.opened, std::vector<std::wstring>{L"COM1:"});
        // The port is closed exactly once when it opened, and never when it did not.
        EXPECT_EQ(seams.serialPorts.closed, c.opens ? 1 : 0);
        // The port is switched to the slot whether or not it opened.
        EXPECT_EQ(seams.platform.slotsChosen, std::vector<int>{3});
        // The stale "!00OLDER\r" left on the line never shows in any case: slot 3 shows either the
        // queued reply or nothing.
        EXPECT_EQ(seams.serialPorts.written, c.written);
    }
}

// Whatever a module sends, the page takes at most nine bytes and copies
// only inside its reply and name; every answer here still shows the right
// thing.
TEST(InfoPageSerialModule, OddRepliesStayInsideTheBuffers)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string reply;
        const wchar_t* shown;
    };
    // Each reply is compared with the text the page shows for it. Seven bytes are padded with a
    // space to five characters, and bytes above 0x7F map to the Unicode code points of the same
    // value.
    const Case cases[] = {
        {"a lone '!'", "!", L""},
        {"a zero byte after '!'", "!\0"s, L""},
        {"a zero byte after the address", "!00\0ABCDE\r"s, L""},
        {"one character, then a zero byte", "!00A\0BCD\r"s, L""},
        {"two characters, then a zero byte", "!00AB\0CD\r"s, L"I-A    "},
        {"a zero byte first", "\0!00ABCDE\r"s, L""},
        {"seven bytes", "!00ABC\r", L"I-ABC\r "},
        {"more than nine bytes waiting", "!00ABCDE\r!00VWXYZ\r", L"I-ABCDE"},
        {"nine bytes without a carriage return, more waiting", "!00ABCDEFGHIJKLMNOP", L"I-ABCDE"},
        {"8-bit characters", "!00\xC4\xD6\xDC\xE9\xF1\r", L"I-\u00C4\u00D6\u00DC\u00E9\u00F1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartWithoutAdapterList();
        Seams seams;
        // The first and last slots are both serial and get the same reply, so a copy running past
        // either slot's text would show in slot 2 or in the serial number.
        FillSlots(seams, {1, 7});
        seams.serialPorts.opens = true;
        seams.serialPorts.replies = {c.reply, c.reply};
        seams.platform.serial = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
        seams.adapters.adapters = {kFirst};
        Window window;

        EXPECT_EQ(window.Slot(1), c.shown);
        EXPECT_EQ(window.Slot(7), c.shown);
        EXPECT_EQ(window.Slot(2), L"I-6602");
        EXPECT_EQ(window.Field(IDC_INFO_SERIAL), L"A0 A1 A2 A3 A4 A5 A6 A7");
        // Each serial slot makes a single nine-byte read, so anything beyond the ninth byte stays
        // on the line.
        EXPECT_EQ(seams.serialPorts.readSizes, (std::vector<DWORD>{9, 9}));
    }
}

// What one module leaves on the line (an answer that came after the read
// gave up, bytes beyond the nine read) never shows in the next slot: each
// slot shows its own module or nothing.
TEST(InfoPageSerialModule, NoSlotShowsWhatAnotherModuleLeft)
{
    struct Case {
        const char* what;
        bool late;
        std::string extra;  // after each module's own answer
        std::vector<std::wstring> shown;
    };
    // Each module answers with five copies of its own letter, so a slot that showed another
    // module's leftovers would show the wrong letter.
    const std::vector<std::wstring> own = {L"I-AAAAA", L"I-BBBBB", L"I-CCCCC", L"I-DDDDD",
                                           L"I-EEEEE", L"I-FFFFF", L"I-GGGGG"};
    const Case cases[] = {
        {"every answer late", true, "", std::vector<std::wstring>(7)},
        {"answers longer than nine bytes", false, "!00ZZZZZ\r", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartWithoutAdapterList();
        Seams seams;
        FillSlots(seams, {1, 2, 3, 4, 5, 6, 7});
        seams.serialPorts.opens = true;
        seams.serialPorts.late = c.late;
        for (char model = 'A'; model <= 'G'; ++model)
            seams.serialPorts.replies.push_back("!00" + std::string(5, model) + "\r" + c.extra);
        seams.adapters.adapters = {kFirst};
        Window window;

        for (int n = 1; n <= 7; ++n)
            EXPECT_EQ(window.Slot(n), c.shown[n - 1]) << "slot " << n;
    }
}

TEST_F(InfoPageTest, TalksToEachSerialModuleAtTheLineSettingsItNeeds)
{
    // Only slots 2 and 5 are serial, so the port is opened, switched and set up twice.
    FillSlots(seams, {2, 5});
    seams.serialPorts.opens = true;
    seams.serialPorts.replies = {"!00AAAAA\r", "!00BBBBB\r"};
    // The settings as they were before the page touched them, so the checks below can tell which
    // fields the page changed.
    const DCB before = seams.serialPorts.current;
    Window window;

    EXPECT_EQ(window.Slot(2), L"I-AAAAA");
    EXPECT_EQ(window.Slot(5), L"I-BBBBB");
    EXPECT_EQ(seams.serialPorts.opened, (std::vector<std::wstring>{L"COM1:", L"COM1:"}));
    EXPECT_EQ(seams.serialPorts.closed, 2);
    EXPECT_EQ(seams.platform.slotsChosen, (std::vector<int>{2, 5}));
    EXPECT_EQ(seams.serialPorts.written, std::string("$00M\r$00M\r"));
    EXPECT_EQ(seams.serialPorts.readSizes, (std::vector<DWORD>{9, 9}));
    // The receive side is cleared once per serial slot before the command, which is how bytes
    // already waiting are dropped.
    EXPECT_EQ(seams.serialPorts.purges, (std::vector<DWORD>{PURGE_RXCLEAR, PURGE_RXCLEAR}));
    // 100 ms between command and reply, 10 ms after every slot.
    EXPECT_EQ(seams.clock.pauses, (std::vector<DWORD>{10, 100, 10, 10, 10, 100, 10, 10, 10}));

    ASSERT_EQ(seams.serialPorts.applied.size(), 2u);
    for (const DCB& line : seams.serialPorts.applied) {
        // 115200 baud, eight data bits, no parity, one stop bit. fNull is 0, so zero bytes in a
        // reply are kept rather than discarded by the driver.
        EXPECT_EQ(line.BaudRate, static_cast<DWORD>(CBR_115200));
        EXPECT_EQ(line.ByteSize, 8);
        EXPECT_EQ(line.Parity, NOPARITY);
        EXPECT_EQ(line.StopBits, ONESTOPBIT);
        EXPECT_EQ(line.fParity, 0u);
        EXPECT_EQ(line.fNull, 0u);
        // The rest of the port's settings are kept as read.
        EXPECT_EQ(line.fOutxCtsFlow, before.fOutxCtsFlow);
        EXPECT_EQ(line.fBinary, before.fBinary);
        EXPECT_EQ(line.XonChar, before.XonChar);
    }
    ASSERT_EQ(seams.serialPorts.timeouts.size(), 2u);
    for (const COMMTIMEOUTS& t : seams.serialPorts.timeouts) {
        // A ReadIntervalTimeout of MAXDWORD with zero read multiplier and constant makes ReadFile
        // return at once with whatever has arrived. That is why the page pauses 100 ms between the
        // command and the read.
        EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
        // The write time-out is 10 ms per byte plus 1000 ms, so the five-byte "$00M\r" may take up
        // to 1050 ms.
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 10u);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
    }
}

// Only the MAC fields depend on the adapters: whatever the list gives, the
// rest of the page is filled.
TEST(InfoPageAdapters, ShowsTheFirstTwoAdaptersAndTheRestWithout)
{
    Adapter longAddress = kFirst;
    // An address length larger than the record must still show only the six bytes the record
    // holds.
    longAddress.addressLength = 0xFFFFFFFF;  // more than the record holds
    Adapter shortAddress = kThird;
    // An address length of 4 leaves the last two bytes shown as 00.
    shortAddress.addressLength = 4;
    struct Case {
        const char* what;
        std::vector<Adapter> adapters;
        std::deque<DWORD> results;
        const wchar_t* mac1;
        const wchar_t* mac2;
        std::string errors;
    };
    // results is the queue of return codes given to successive enumeration calls; it is empty when
    // the adapter list itself decides. Every failure leaves both MAC fields empty and prints one
    // line to standard error with the code, for example 232 for ERROR_NO_DATA.
    const Case cases[] = {
        {"no adapter", {}, {}, L"", L"", "EnumAdapters error. Code: 232\n"},
        {"an error", {kFirst}, {ERROR_NOT_SUPPORTED}, L"", L"", "EnumAdapters error. Code: 50\n"},
        {"success without a list", {kFirst}, {ERROR_SUCCESS}, L"", L"",
         "Can't allocate memory on heap (0 bytes): EnumAdapters\n"},
        // The list made for the second call stays zeros: no address in it.
        {"the second call fails", {kFirst}, {ERROR_BUFFER_OVERFLOW, ERROR_NO_DATA}, L"", L"",
         "EnumAdapters error. Code: 232\n"},
        {"one adapter", {kFirst}, {}, kFirstMac, L"", ""},
        {"two adapters", {kFirst, kSecond}, {}, kFirstMac, kSecondMac, ""},
        {"three adapters", {kFirst, kSecond, kThird}, {}, kFirstMac, kSecondMac, ""},
        {"an address longer than its record", {longAddress}, {}, kFirstMac, L"", ""},
        {"a shorter second address", {kFirst, shortAddress}, {}, kFirstMac, L"DE : AD : BE : EF : 00 : 00", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartWithoutAdapterList();
        Seams seams;
        FillSlots(seams);
        seams.platform.serial = {1, 2, 3, 4, 5, 6, 7, 8};
        seams.adapters.adapters = c.adapters;
        seams.adapters.results = c.results;
        // Only window creation is captured, because the page enumerates adapters during
        // initialisation.
        testing::internal::CaptureStderr();
        Window window;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);

        EXPECT_EQ(window.Field(IDC_INFO_MAC1), c.mac1);
        EXPECT_EQ(window.Field(IDC_INFO_MAC2), c.mac2);
        EXPECT_EQ(window.Field(IDC_INFO_FLASH_SIZE), L"4096M bytes");
        EXPECT_EQ(window.Field(IDC_INFO_OS_VERSION), L"OS 1.0");
        EXPECT_EQ(window.Field(IDC_INFO_SDK_VERSION), L"SDK 1.0");
        // Whatever the adapter outcome, the slots and serial number are still filled.
        EXPECT_EQ(window.Slot(7), L"I-6607");
        EXPECT_EQ(window.Field(IDC_INFO_SERIAL), L"01 02 03 04 05 06 07 08");
    }
}

TEST_F(InfoPageTest, AShortListIsReplacedByOneOfTheSizeAskedForAndKept)
{
    seams.adapters.adapters = {kFirst, kSecond, kThird};
    // The size the enumeration asks for three adapters, computed before the page runs so it can be
    // compared with the page's allocation.
    const ULONG needed = seams.adapters.SizeNeeded();
    {
        Window window;
        ASSERT_EQ(seams.adapters.calls.size(), 2u);
        // The first call probes with no list and a size of 0, and is answered with
        // ERROR_BUFFER_OVERFLOW and the needed size.
        EXPECT_EQ(seams.adapters.calls[0].list, nullptr);
        EXPECT_EQ(seams.adapters.calls[0].size, 0u);
        EXPECT_EQ(seams.adapters.calls[0].result, static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
        EXPECT_EQ(theEnumResult, static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
        ASSERT_NE(theAdapterList, nullptr);
        EXPECT_EQ(seams.adapters.calls[1].list, theAdapterList);
        EXPECT_EQ(seams.adapters.calls[1].size, needed);
        // The list is allocated on the process heap at exactly the size asked for.
        EXPECT_EQ(HeapSize(GetProcessHeap(), 0, theAdapterList), needed);
        EXPECT_EQ(window.Field(IDC_INFO_MAC2), kSecondMac);
    }

    // A later page finds the list big enough and fills it in place.
    IP_ADAPTER_INFO* const list = theAdapterList;
    // Only the record of calls is cleared. theAdapterList is kept so the next page reuses it.
    seams.adapters.calls.clear();
    Window again;
    // A single call this time: the kept list is already big enough, so there is no probing call.
    ASSERT_EQ(seams.adapters.calls.size(), 1u);
    EXPECT_EQ(seams.adapters.calls[0].list, list);
    EXPECT_EQ(theAdapterList, list);
    EXPECT_EQ(theEnumResult, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(again.Field(IDC_INFO_MAC1), kFirstMac);
}

TEST_F(InfoPageTest, HomeHidesTheWindowAndShowingItAgainReadsNothing)
{
    FillSlots(seams, {4});
    seams.serialPorts.opens = true;
    seams.serialPorts.replies = {"!00MODEL\r"};
    seams.adapters.adapters = {kFirst, kSecond};
    Window window;
    // Snapshot of every value field and the call counts, taken after initialisation.
    std::vector<std::wstring> before;
    for (int id : kValueFields)
        before.push_back(window.Field(id));
    const auto platformCalls = seams.platform.calls.size();
    const auto adapterCalls = seams.adapters.calls.size();

    // Both the Home button and its icon must hide the window, which is shown again before each
    // click.
    for (int home : {IDC_INFO_HOME, IDC_INFO_HOME_ICON}) {
        theSystemConfigurationWindow.Show();
        ASSERT_TRUE(theSystemConfigurationWindow.IsVisible());
        window.Click(home);
        EXPECT_FALSE(theSystemConfigurationWindow.IsVisible()) << "control " << home;
    }
    theSystemConfigurationWindow.Show();

    for (size_t i = 0; i < std::size(kValueFields); ++i)
        EXPECT_EQ(window.Field(kValueFields[i]), before[i]) << "field " << kValueFields[i];
    EXPECT_EQ(before[3], L"I-MODEL");
    // No platform query, serial port or adapter enumeration happens again when the window is shown
    // again.
    EXPECT_EQ(seams.platform.calls.size(), platformCalls);
    EXPECT_EQ(seams.serialPorts.opened.size(), 1u);
    EXPECT_EQ(seams.adapters.calls.size(), adapterCalls);
}

// The viewer's path is rooted on the current drive.
constexpr wchar_t kViewer[] = L"\\System_Disk\\tools\\RegistryViewer\\RegView.exe";

TEST_F(InfoPageTest, AViewerThatCannotStartIsReported)
{
    // Precondition: no viewer exists on the current drive, so starting it must fail.
    ASSERT_EQ(GetFileAttributesW(kViewer), INVALID_FILE_ATTRIBUTES);
    Window window;
    window.Click(IDC_INFO_VIEW_REGISTRY);

    ASSERT_EQ(seams.boxes.shown.size(), 1u);
    // The failure is shown in a plain OK box owned by the page.
    EXPECT_EQ(seams.boxes.shown[0].owner, window.page().hwnd());
    EXPECT_EQ(seams.boxes.shown[0].text, L"CreateProcess failed");
    EXPECT_EQ(seams.boxes.shown[0].caption, L"View Registry");
    EXPECT_EQ(seams.boxes.shown[0].type, static_cast<UINT>(MB_OK));
}

// Puts the stand-in viewer at the device's path on drive C: and makes C:
// the current drive for as long as it lives.
class ViewerOnDriveC {
public:
    ViewerOnDriveC()
    {
        // The current directory is saved so the destructor can restore it.
        GetCurrentDirectoryW(MAX_PATH, previous_);
        wchar_t self[MAX_PATH]{};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring stub(self);
        // The viewer copied into place is viewer_stub.exe, taken from the folder holding the test
        // program.
        stub.replace(stub.find_last_of(L'\\') + 1, std::wstring::npos, L"viewer_stub.exe");
        // Parents come before children in kFolders, so each CreateDirectoryW has its parent.
        // Folders that already exist are left as they are.
        for (const wchar_t* folder : kFolders)
            CreateDirectoryW(folder, nullptr);
        // A mark left by an earlier run is removed, so only this run's viewer can make RanWithin
        // succeed.
        DeleteFileW(kMark);
        // ok_ needs both the copy (FALSE lets it overwrite) and the switch to C:. Tests must check
        // ok() before relying on either.
        ok_ = CopyFileW(stub.c_str(), kExe, FALSE) && SetCurrentDirectoryW(L"C:\\");
    }
    ~ViewerOnDriveC()
    {
        SetCurrentDirectoryW(previous_);
        DeleteFileW(kMark);
        DeleteFileW(kExe);
        // Only folders left empty go; another program's files stay.
        for (auto it = std::rbegin(kFolders); it != std::rend(kFolders); ++it)
            RemoveDirectoryW(*it);
    }
    ViewerOnDriveC(const ViewerOnDriveC&) = delete;
    ViewerOnDriveC& operator=(const ViewerOnDriveC&) = delete;

    bool ok() const { return ok_; }
    // The stand-in leaves its mark once it has run; a viewer left suspended
    // never does.
    bool RanWithin(DWORD milliseconds) const
    {
        // Polls every 50 ms. RanWithin(10000) checks up to 200 times, about ten seconds in all.
        for (DWORD waited = 0; waited < milliseconds; waited += 50) {
            if (GetFileAttributesW(kMark) != INVALID_FILE_ATTRIBUTES)
                return true;
            Sleep(50);
        }
        return false;
    }

private:
    static constexpr const wchar_t* kFolders[] = {L"C:\\System_Disk", L"C:\\System_Disk\\tools",
                                                  L"C:\\System_Disk\\tools\\RegistryViewer"};
    static constexpr wchar_t kExe[] = L"C:\\System_Disk\\tools\\RegistryViewer\\RegView.exe";
    static constexpr wchar_t kMark[] = L"C:\\System_Disk\\tools\\RegistryViewer\\RegView.exe.ran";
    wchar_t previous_[MAX_PATH]{};
    bool ok_ = false;
};

TEST_F(InfoPageTest, ViewRegistryStartsTheViewerWithoutWaiting)
{
    // Declared before window, so the window is destroyed first and the current directory is
    // restored after it.
    ViewerOnDriveC viewer;
    ASSERT_TRUE(viewer.ok());
    Window window;
    window.Click(IDC_INFO_VIEW_REGISTRY);

    // No box appears when the viewer starts.
    EXPECT_TRUE(seams.boxes.shown.empty());
    EXPECT_TRUE(viewer.RanWithin(10000));
}

}  // namespace
