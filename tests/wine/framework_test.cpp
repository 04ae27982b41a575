/*
 * Tests the dialog framework against real windows: message maps, bound controls, the message box
 * and pump services, the open dialog, and the text helpers. Probe and RangeProbe build dialogs on
 * the General Setting template, and their maps route clicks, notifications and plain messages to
 * handlers that record into `arrived`. Each test sends or posts messages and compares what was
 * recorded and what the sender got back. Services tests install Seams to capture message boxes and
 * clock pauses. The open dialog test drives the real common dialog from a timer callback through
 * the global `openScript`.
 */
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include "ce/Path.h"
#include "ce/Text.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "framework/Services.h"
#include "resources/resource.h"
#include "support/Fakes.h"

using testing_support::DrainMessages;
using testing_support::Seams;

namespace {

// A dialog on a real template whose map routes a click, a notification and
// a plain message, and records what arrived.
class Probe : public fw::Dialog {
public:
    // The template supplies the IDC_GS_ controls that the maps and tests name; the Controls test
    // checks that IDC_GS_HOME resolves to a real child.
    Probe() : fw::Dialog(IDD_GENERAL_SETTING) {}

    std::vector<std::string> arrived;
    bool initialised = false;

private:
    bool OnInitDialog() override
    {
        initialised = true;
        return true;
    }
    const fw::MessageMap& Messages() const override
    {
        // The function-local static map is built once and shared by every Probe, since it holds
        // member pointers and not an instance. The two IDC_GS_HOME routes differ only by
        // notification code, so BN_CLICKED reaches OnHome and EN_CHANGE reaches OnOtherCode.
        static const fw::MessageMap map{
            fw::OnClick(IDC_GS_HOME, &Probe::OnHome),
            fw::OnCommand(IDC_GS_HOME, EN_CHANGE, &Probe::OnOtherCode),
            fw::OnNotify(IDC_GS_TAB, TCN_SELCHANGE, &Probe::OnTab),
            fw::OnMessage(WM_APP, &Probe::OnApp),
        };
        return map;
    }
    void OnHome() { arrived.push_back("home"); }
    void OnOtherCode() { arrived.push_back("other code"); }
    LRESULT OnTab(NMHDR& header)
    {
        arrived.push_back("tab " + std::to_string(header.idFrom));
        // For WM_NOTIFY, this LRESULT is what SendMessageW returns to the sender, so the test sees
        // 42.
        return 42;
    }
    fw::Reply OnApp(WPARAM w, LPARAM)
    {
        arrived.push_back("app");
        // Reply(7) answers WM_APP with 7; Default leaves the message unanswered, and the test then
        // reads 0.
        return w == 1 ? fw::Reply(7) : fw::Default;
    }
};

TEST(MessageMap, RoutesByIdAndNotificationCode)
{
    Probe probe;
    ASSERT_TRUE(probe.Create());
    EXPECT_TRUE(probe.initialised);
    HWND h = probe.hwnd();

    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_GS_HOME, BN_CLICKED), 0);
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_GS_HOME, EN_CHANGE), 0);
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_GS_CONFIRM_REGISTRY, BN_CLICKED), 0);  // not mapped
    NMHDR header{GetDlgItem(h, IDC_GS_TAB), IDC_GS_TAB, static_cast<UINT>(TCN_SELCHANGE)};
    EXPECT_EQ(SendMessageW(h, WM_NOTIFY, IDC_GS_TAB, reinterpret_cast<LPARAM>(&header)), 42);
    header.code = static_cast<UINT>(TCN_SELCHANGING);  // same control, other code: not mapped
    EXPECT_EQ(SendMessageW(h, WM_NOTIFY, IDC_GS_TAB, reinterpret_cast<LPARAM>(&header)), 0);
    EXPECT_EQ(SendMessageW(h, WM_APP, 1, 0), 7);
    EXPECT_EQ(SendMessageW(h, WM_APP, 0, 0), 0);

    // The unmapped click and the TCN_SELCHANGING notification add nothing, while both WM_APP sends
    // reach OnApp whatever it returns.
    const std::vector<std::string> expected{"home", "other code", "tab " + std::to_string(IDC_GS_TAB), "app", "app"};
    EXPECT_EQ(probe.arrived, expected);
    probe.End(IDOK);
    // End destroys the window, so hwnd() reads null afterwards.
    EXPECT_EQ(probe.hwnd(), nullptr);
}

// A base class whose routes its dialogs chain, as the configuration windows
// chain their tab change.
class ChainedBase : public fw::Dialog {
public:
    std::vector<std::string> arrived;

protected:
    ChainedBase() : fw::Dialog(IDD_GENERAL_SETTING) {}
    // Static, so that a derived map can Chain to it through a plain function pointer.
    static const fw::MessageMap& BaseMessages()
    {
        static const fw::MessageMap map{
            fw::OnNotifyCode(TCN_SELCHANGE, &ChainedBase::OnAnyTab),
            fw::OnClick(IDC_GS_HOME, &ChainedBase::OnBaseHome),
            fw::OnMessage(WM_APP, &ChainedBase::OnBaseApp),
        };
        return map;
    }

private:
    LRESULT OnAnyTab(NMHDR& header)
    {
        arrived.push_back("any tab " + std::to_string(header.idFrom));
        return 0;
    }
    void OnBaseHome() { arrived.push_back("base home"); }
    fw::Reply OnBaseApp(WPARAM, LPARAM)
    {
        arrived.push_back("base app");
        return 9;
    }
};

class RangeProbe : public ChainedBase {
    const fw::MessageMap& Messages() const override
    {
        // Routes are tried in the order written. The dialog's own IDC_GS_HOME click stands before
        // Chain, so OnBaseHome never sees it. OnClicks hands the clicked id to OnRow, and
        // OnMessages covers WM_APP through WM_APP+2 inclusive.
        static const fw::MessageMap map{
            fw::OnClick(IDC_GS_HOME, &RangeProbe::OnHome),
            fw::OnClicks({IDC_GS_CONFIRM_REGISTRY, IDC_GS_HOME_ICON}, &RangeProbe::OnRow),
            fw::OnMessages(WM_APP, WM_APP + 2, &RangeProbe::OnRange),
            fw::Chain(&ChainedBase::BaseMessages),
        };
        return map;
    }
    void OnHome() { arrived.push_back("home"); }
    void OnRow(int id) { arrived.push_back("row " + std::to_string(id)); }
    // Declines WM_APP itself, which then reaches the chained map.
    fw::Reply OnRange(UINT message, WPARAM, LPARAM)
    {
        arrived.push_back("range " + std::to_string(message - WM_APP));
        // Declining WM_APP sends it on to the chained OnBaseApp, which answers 9. WM_APP+1 and
        // WM_APP+2 are answered here with 5.
        return message == WM_APP ? fw::Default : fw::Reply(5);
    }
};

TEST(MessageMap, RowsRangesAndChainedRoutesTakeTheirMessagesInMapOrder)
{
    RangeProbe probe;
    ASSERT_TRUE(probe.Create());
    HWND h = probe.hwnd();
    const auto click = [h](int id) { SendMessageW(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); };

    click(IDC_GS_HOME);  // the dialog's own route stands before the chained one
    click(IDC_GS_HOME_ICON);
    click(IDC_GS_CONFIRM_REGISTRY);
    // IDC_GS_CONFIRM_REGISTRY_ICON is in neither OnClicks list, so this click records nothing.
    click(IDC_GS_CONFIRM_REGISTRY_ICON);  // in no row
    EXPECT_EQ(SendMessageW(h, WM_APP + 2, 0, 0), 5);
    // WM_APP+3 matches no route, own or chained, and returns 0.
    EXPECT_EQ(SendMessageW(h, WM_APP + 3, 0, 0), 0);  // past the range
    EXPECT_EQ(SendMessageW(h, WM_APP, 0, 0), 9);
    NMHDR header{GetDlgItem(h, IDC_GS_TAB), IDC_GS_TAB, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(h, WM_NOTIFY, IDC_GS_TAB, reinterpret_cast<LPARAM>(&header));

    // Traced: home; the two row clicks; "range 2" answered 5; "range 0" declined and then "base
    // app" answered 9; and the chained any-tab route for the notification.
    const std::vector<std::string> expected{"home",
                                            "row " + std::to_string(IDC_GS_HOME_ICON),
                                            "row " + std::to_string(IDC_GS_CONFIRM_REGISTRY),
                                            "range 2",
                                            "range 0",
                                            "base app",
                                            "any tab " + std::to_string(IDC_GS_TAB)};
    EXPECT_EQ(probe.arrived, expected);
    probe.End(IDOK);
}

// A control bound to an id its template lacks stops a debug build at its
// first use instead of sending to nothing; a bound one works.
TEST(Controls, AControlThatIsNotThereStopsADebugBuild)
{
    Probe probe;
    ASSERT_TRUE(probe.Create());
    const fw::Button home(probe, IDC_GS_HOME);
    EXPECT_EQ(home.hwnd(), GetDlgItem(probe.hwnd(), IDC_GS_HOME));
    // IDC_SETTINGS_CONFIRM is absent from this template. EXPECT_DEATH requires Enable to end the
    // process, and the empty pattern accepts any message.
    const fw::Button missing(probe, IDC_SETTINGS_CONFIRM);
    EXPECT_DEATH(missing.Enable(), "");
    probe.End(IDOK);
}

TEST(MessageMap, PostedClickFromAnotherSenderArrivesThroughTheQueue)
{
    Probe probe;
    ASSERT_TRUE(probe.Create());
    // Posting puts the click on the queue, so nothing arrives until DrainMessages dispatches it.
    PostMessageW(probe.hwnd(), WM_COMMAND, MAKEWPARAM(IDC_GS_HOME, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(probe.hwnd(), IDC_GS_HOME)));
    DrainMessages();
    EXPECT_EQ(probe.arrived, std::vector<std::string>{"home"});
}

// A thread timer with no window runs from whatever loop dispatches messages, here the modal loop.
// If no window is active yet, nothing is posted and the timer fires again.
void CALLBACK PressOkInActiveWindow(HWND, UINT, UINT_PTR, DWORD)
{
    if (HWND h = GetActiveWindow())
        PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(MessageMap, ModalDialogEndsWithItsResult)
{
    Probe probe;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, PressOkInActiveWindow);
    // RunModal runs its own loop until the posted IDOK click ends the dialog, then returns that
    // code.
    EXPECT_EQ(probe.RunModal(), IDOK);
    KillTimer(nullptr, timer);
}

TEST(Services, MessageBoxesGoThroughTheSeamWithOwnerCaptionAndType)
{
    Seams seams;
    Probe main;
    ASSERT_TRUE(main.Create());
    fw::SetMainWindow(&main);
    fw::SetApplicationTitle(L"Cormadil");
    // One answer is queued, for the Yes/No box. The MB_OK box still comes back IDOK.
    seams.boxes.Answer({IDYES});

    EXPECT_EQ(fw::ShowMessage(main.hwnd(), L"Proceed ?", L"Save Registry", MB_YESNO | MB_ICONQUESTION), IDYES);
    // ShowAppMessage takes the main window set above as owner and the application title as
    // caption, as shown[1] checks.
    EXPECT_EQ(fw::ShowAppMessage(L"BackupAll OK !", MB_OK | MB_ICONINFORMATION), IDOK);
    fw::SetMainWindow(nullptr);

    ASSERT_EQ(seams.boxes.shown.size(), 2u);
    EXPECT_EQ(seams.boxes.shown[0].owner, main.hwnd());
    EXPECT_EQ(seams.boxes.shown[0].text, L"Proceed ?");
    EXPECT_EQ(seams.boxes.shown[0].caption, L"Save Registry");
    EXPECT_EQ(seams.boxes.shown[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(seams.boxes.shown[1].owner, main.hwnd());
    EXPECT_EQ(seams.boxes.shown[1].caption, L"Cormadil");
    EXPECT_EQ(seams.boxes.shown[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
}

TEST(Services, PumpPausesAroundOneMessage)
{
    Seams seams;
    Probe probe;
    ASSERT_TRUE(probe.Create());
    DrainMessages();
    for (int i = 0; i < 3; ++i)
        PostMessageW(probe.hwnd(), WM_APP, 0, 0);
    // Three messages are queued but one is dispatched, recording a single "app". The clock seam
    // sees two pauses of 5, and the rest wait for DrainMessages.
    fw::PumpOneMessage();
    EXPECT_EQ(probe.arrived, std::vector<std::string>{"app"});
    EXPECT_EQ(seams.clock.pauses, (std::vector<DWORD>{5, 5}));
    DrainMessages();
}

// The real open dialog, answered the way a person would: the filter's first
// entry is offered, the typed name comes back as a full path, Cancel gives
// nothing.
struct OpenDialogScript {
    std::wstring type;      // what the file type list offered first
    std::wstring answer;    // typed into the name box; empty: Cancel
};
// Global because a timer callback receives no pointer of the test's own.
OpenDialogScript openScript;

void CALLBACK AnswerOpenDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    // Polls until a dialog of class #32770 titled Open exists, then kills its own timer so that it
    // answers only once.
    HWND dialog = FindWindowW(L"#32770", L"Open");
    if (dialog == nullptr)
        return;
    KillTimer(nullptr, timer);
    wchar_t type[128]{};
    // Copies the first entry of the list at 0x470, up to the 128-character buffer, so the test can
    // check which filter was offered.
    SendDlgItemMessageW(dialog, 0x470, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(type));
    openScript.type = type;
    if (openScript.answer.empty()) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    SetDlgItemTextW(dialog, 0x47C, openScript.answer.c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

TEST(Services, RealOpenDialogTakesTheFilterAndGivesTheFullPath)
{
    wchar_t folder[MAX_PATH]{};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring file = std::wstring(folder) + L"cormadil-open-test.bin";
    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    // `type` starts empty, so any text it holds afterwards came from the dialog.
    openScript = {L"", file};
    SetTimer(nullptr, 0, 50, AnswerOpenDialog);
    const auto chosen =
        fw::OpenFileDialog(nullptr, L"OSimage Files(*.bin)|*.bin", OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    ASSERT_TRUE(chosen);
    // The comparison ignores case; the streamed path shows on failure.
    EXPECT_EQ(CompareStringOrdinal(chosen->c_str(), -1, file.c_str(), -1, TRUE), CSTR_EQUAL) << *chosen;
    EXPECT_EQ(openScript.type, L"OSimage Files(*.bin)");

    openScript = {L"", L""};
    SetTimer(nullptr, 0, 50, AnswerOpenDialog);
    // Cancel makes OpenFileDialog return an empty optional.
    EXPECT_FALSE(fw::OpenFileDialog(nullptr, L"ALL Files(*.*)|*.*", OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST));
    EXPECT_EQ(openScript.type, L"ALL Files(*.*)");
    DeleteFileW(file.c_str());
}

// ---------------------------------------------------------------------------
// Text

// Every byte comes back as the character that narrowing turns into it again:
// none from 0x80 up is taken as a negative number.
TEST(Text, WidenGivesEachByteItsOwnCharacterAndNarrowingUndoesIt)
{
    // The braced list keeps the embedded NUL, so the string holds 6 bytes, three of them from 0x80
    // up.
    const std::string bytes{'A', '\x80', '\xE9', '\xFF', '\0', 'z'};
    const std::wstring wide = ce::Widen(bytes);
    EXPECT_EQ(wide, (std::wstring{L'A', 0x80, 0xE9, 0xFF, L'\0', L'z'}));
    char narrow[8] = {};
    // The 8-byte buffer fits the 6 bytes; only those 6 are compared, since the embedded NUL would
    // stop a C-string read.
    ASSERT_TRUE(ce::ToNarrowPath(wide, narrow, sizeof narrow));
    EXPECT_EQ(std::string(narrow, bytes.size()), bytes);
}

TEST(Text, FormatMakesWhatSwprintfMakesHoweverLong)
{
    // Covers %ls, %lld, %lx and a width with precision: 0xA under %2.2X gives "0A".
    EXPECT_EQ(ce::Format(L"Slot_%d: I-%ls %lld %lx %2.2X", 3, L"6714", -5LL, 0x2EUL, 0xAu),
              L"Slot_3: I-6714 -5 2e 0A");
    // A result of 1002 characters must come back whole.
    const std::wstring longer(1000, L'x');
    EXPECT_EQ(ce::Format(L"<%ls>", longer.c_str()), L"<" + longer + L">");
    // An empty format yields an empty string.
    EXPECT_EQ(ce::Format(L""), L"");
}

}  // namespace
