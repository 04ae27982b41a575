/*
 * Tests the launcher dialog, the two program-wide configuration windows with their pages, service
 * mode, the maintenance page and the command-line parser, all against real Win32 windows. Each
 * test first builds a ScratchRegistry and Seams, so registry writes, timers, message boxes,
 * flushes and platform calls go to fakes that the test then inspects. The launcher creates both
 * global windows hidden, and its balls show one window at a time. Those windows outlive any single
 * test, so every test ends them. Keyboard tests run the launcher modally through ModalRun, which
 * plays one step per timer tick. CommandRecorder captures a window's WM_COMMAND traffic in place
 * of its handlers.
 */
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/LauncherDialog.h"
#include "pages/settings/SystemSettingsPage.h"
#include "resources/resource.h"
#include "shell/Windows.h"
#include "support/Fakes.h"
#include "support/ScratchRegistry.h"

using testing_support::DrainMessages;
using testing_support::ScratchRegistry;
using testing_support::Seams;

namespace {

// Asks a static control for the bitmap it currently holds. The handle is only compared for
// identity, so a test can tell which frame a ball or store is showing.
HBITMAP PictureOf(HWND dialog, int id)
{
    return reinterpret_cast<HBITMAP>(SendDlgItemMessageW(dialog, id, STM_GETIMAGE, IMAGE_BITMAP, 0));
}

// Sends rather than posts, so the handler has already run when Click returns. The control's own
// handle goes in lParam, as a real button click would carry it.
void Click(HWND dialog, int id)
{
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Converts the child's screen rectangle into its parent's client coordinates. Passing the RECT as
// two POINTs maps both corners in one call.
RECT ChildRect(HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Members are built in declaration order, so the fake registry and seams exist before the launcher
// is constructed and are destroyed after it. SetUp's ASSERT_TRUE aborts the test if Create fails.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(launcher.Create()); }
    // The global windows are not owned by the launcher object, so they are ended here. Without
    // this, the next test would find them still created.
    void TearDown() override
    {
        launcher.End(IDCANCEL);
        theGeneralSettingWindow.End(IDOK);
        theSystemConfigurationWindow.End(IDOK);
    }

    ScratchRegistry registry;
    Seams seams;
    LauncherDialog launcher;
};

TEST_F(LauncherTest, OpensWithBothWindowsCreatedAndHidden)
{
    // Asserted first, so the visibility checks below never run against null handles.
    ASSERT_NE(theGeneralSettingWindow.hwnd(), nullptr);
    ASSERT_NE(theSystemConfigurationWindow.hwnd(), nullptr);
    // Nothing shows them before a ball is clicked: not the windows' own
    // initialisation, not their pages'.
    EXPECT_FALSE(theGeneralSettingWindow.IsVisible());
    EXPECT_FALSE(theSystemConfigurationWindow.IsVisible());
    EXPECT_TRUE(IsWindowVisible(launcher.hwnd()));

    wchar_t caption[64]{};
    GetWindowTextW(launcher.hwnd(), caption, 64);
    EXPECT_STREQ(caption, L"Cormadil for KV7700");
    // A non-zero WM_GETICON result means an icon is set, for both the big and the small size.
    EXPECT_NE(SendMessageW(launcher.hwnd(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(launcher.hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
}

TEST_F(LauncherTest, BlinkEveryHalfSecondAndThePageTimerEveryOneAndAHalf)
{
    using Call = testing_support::RecordingTimers::Call;
    // Returns the period of the first recorded timer matching this window and id, or 0 when none
    // was started. A missing timer therefore fails the equality check instead of reading past the
    // record.
    auto started = [&](HWND window, UINT_PTR id) {
        for (const Call& call : seams.timers.calls)
            if (call.window == window && call.id == id)
                return call.periodMs;
        return 0u;
    };
    EXPECT_EQ(started(launcher.hwnd(), 1), 500u);
    EXPECT_EQ(started(theGeneralSettingWindow.page()->hwnd(), 2), 1500u);
    // Every SetTimer the fake saw is counted, so an extra timer or a second start of either timer
    // fails here.
    EXPECT_EQ(seams.timers.calls.size(), 2u) << "no other timer";
}

// The flag is program-wide, so the whole sequence is one test.
TEST_F(LauncherTest, BlinkAlternatesTheStoredFrames)
{
    HWND h = launcher.hwnd();
    const HBITMAP configurationA = PictureOf(h, IDC_LAUNCHER_STORE_A_CONFIGURATION);
    const HBITMAP configurationB = PictureOf(h, IDC_LAUNCHER_STORE_B_CONFIGURATION);
    const HBITMAP informationA = PictureOf(h, IDC_LAUNCHER_STORE_A_INFORMATION);
    const HBITMAP informationB = PictureOf(h, IDC_LAUNCHER_STORE_B_INFORMATION);
    // Without distinct store frames, every later frame comparison would pass trivially.
    ASSERT_NE(configurationA, configurationB);
    ASSERT_NE(informationA, informationB);

    SendMessageW(h, WM_TIMER, 7, 0);  // another timer: no frame change
    // Before any blink tick the ball still holds its own picture. The only check is that it has
    // not jumped to frame B.
    EXPECT_NE(PictureOf(h, IDC_LAUNCHER_BALL_CONFIGURATION), configurationB);

    // The first tick of timer 1 moves both balls to frame B; the second brings them back to A. So
    // blinking starts on B.
    SendMessageW(h, WM_TIMER, 1, 0);
    EXPECT_EQ(PictureOf(h, IDC_LAUNCHER_BALL_CONFIGURATION), configurationB);
    EXPECT_EQ(PictureOf(h, IDC_LAUNCHER_BALL_INFORMATION), informationB);

    SendMessageW(h, WM_TIMER, 1, 0);
    EXPECT_EQ(PictureOf(h, IDC_LAUNCHER_BALL_CONFIGURATION), configurationA);
    EXPECT_EQ(PictureOf(h, IDC_LAUNCHER_BALL_INFORMATION), informationA);

    // The stores keep their own frames throughout.
    EXPECT_EQ(PictureOf(h, IDC_LAUNCHER_STORE_B_CONFIGURATION), configurationB);
    EXPECT_EQ(PictureOf(h, IDC_LAUNCHER_STORE_A_INFORMATION), informationA);
}

// A ball's own picture, replaced on the first tick, is deleted with the
// launcher; the frames it shows instead stay the stores' and live on.
TEST(LauncherPictures, TheBallsOwnPicturesGoWithTheLauncherAndTheFramesStay)
{
    // This test has no fixture, because the launcher must be destroyed inside the test before the
    // handles are checked.
    ScratchRegistry registry;
    Seams seams;
    // Declared outside the inner scope, so the handles can still be queried after the launcher's
    // destructor has run.
    HBITMAP own[2]{}, frames[4]{};
    {
        LauncherDialog launcher;
        ASSERT_TRUE(launcher.Create());
        HWND h = launcher.hwnd();
        own[0] = PictureOf(h, IDC_LAUNCHER_BALL_CONFIGURATION);
        own[1] = PictureOf(h, IDC_LAUNCHER_BALL_INFORMATION);
        const int stores[] = {IDC_LAUNCHER_STORE_A_CONFIGURATION, IDC_LAUNCHER_STORE_B_CONFIGURATION,
                              IDC_LAUNCHER_STORE_A_INFORMATION, IDC_LAUNCHER_STORE_B_INFORMATION};
        for (int i = 0; i < 4; ++i)
            frames[i] = PictureOf(h, stores[i]);
        // Three ticks go A to B, B to A, A to B. The balls' own pictures were already replaced on
        // the first tick.
        for (int tick = 0; tick < 3; ++tick)
            SendMessageW(h, WM_TIMER, 1, 0);
        for (HBITMAP frame : frames)
            EXPECT_EQ(GetObjectType(frame), static_cast<DWORD>(OBJ_BITMAP));
        // The replaced picture is still a live bitmap while the launcher exists, even though no
        // ball shows it.
        EXPECT_EQ(GetObjectType(own[0]), static_cast<DWORD>(OBJ_BITMAP));
        launcher.End(IDCANCEL);
        theGeneralSettingWindow.End(IDOK);
        theSystemConfigurationWindow.End(IDOK);
    }
    // GetObjectType returns 0 for a handle that no longer names a GDI object. This shows that
    // ending the launcher deleted both balls' original bitmaps.
    EXPECT_EQ(GetObjectType(own[0]), 0u);
    EXPECT_EQ(GetObjectType(own[1]), 0u);
}

TEST_F(LauncherTest, BallsSwitchBetweenTheWindows)
{
    struct Step {
        int ball;
        bool generalShown;
        bool systemShown;
    };
    // Each step clicks a ball and then states which window must be visible. A repeated ball keeps
    // the same window shown, and switching balls hides the other window.
    const Step steps[] = {
        {IDC_LAUNCHER_BALL_CONFIGURATION, true, false},
        {IDC_LAUNCHER_BALL_CONFIGURATION, true, false},  // the same ball again: no toggle
        {IDC_LAUNCHER_BALL_INFORMATION, false, true},
        {IDC_LAUNCHER_BALL_INFORMATION, false, true},
        {IDC_LAUNCHER_BALL_CONFIGURATION, true, false},
    };
    for (const Step& step : steps) {
        Click(launcher.hwnd(), step.ball);
        // The ball id is streamed so a failure names the step that broke.
        EXPECT_EQ(theGeneralSettingWindow.IsVisible(), step.generalShown) << "ball " << step.ball;
        EXPECT_EQ(theSystemConfigurationWindow.IsVisible(), step.systemShown) << "ball " << step.ball;
    }
    EXPECT_TRUE(IsWindowVisible(launcher.hwnd()));
}

TEST_F(LauncherTest, PagesAreCreatedOnceHoweverOftenShown)
{
    fw::Dialog* general = theGeneralSettingWindow.page();
    fw::Dialog* system = theSystemConfigurationWindow.page();
    HWND generalPage = general->hwnd();
    // Taken after SetUp, so only slot queries caused by the clicks below would raise the count.
    // Re-creating a page that queries slots would show up as a difference.
    const int slotQueries = seams.platform.Count("Get_Slot_No");
    for (int i = 0; i < 3; ++i) {
        Click(launcher.hwnd(), IDC_LAUNCHER_BALL_CONFIGURATION);
        Click(launcher.hwnd(), IDC_LAUNCHER_BALL_INFORMATION);
        // Home hides the general window between rounds, so each round shows it again from hidden.
        Click(theGeneralSettingWindow.hwnd(), IDC_GS_HOME);
    }
    EXPECT_EQ(theGeneralSettingWindow.page(), general);
    EXPECT_EQ(theSystemConfigurationWindow.page(), system);
    EXPECT_EQ(general->hwnd(), generalPage);
    EXPECT_EQ(seams.platform.Count("Get_Slot_No"), slotQueries);
}

TEST_F(LauncherTest, CloseEndsBothWindowsAndTheLauncher)
{
    Click(launcher.hwnd(), IDC_LAUNCHER_BALL_CONFIGURATION);
    // The handles are saved before the close, because the window objects may no longer report them
    // afterwards.
    HWND general = theGeneralSettingWindow.hwnd();
    HWND system = theSystemConfigurationWindow.hwnd();
    SendMessageW(launcher.hwnd(), WM_CLOSE, 0, 0);
    // Lets the messages queued by the close be handled before checking, so destruction has
    // finished when IsWindow is asked.
    DrainMessages();
    EXPECT_FALSE(IsWindow(general));
    EXPECT_FALSE(IsWindow(system));
    EXPECT_EQ(launcher.hwnd(), nullptr);
}

// Thread-timer callback that finds the launcher by its caption. If the launcher is not up yet it
// does nothing, and the timer fires again 50 ms later.
void CALLBACK CloseLauncher(HWND, UINT, UINT_PTR, DWORD)
{
    if (HWND h = FindWindowW(nullptr, L"Cormadil for KV7700"))
        PostMessageW(h, WM_CLOSE, 0, 0);
}

TEST(LauncherModal, ClosingTheModalLauncherReturns)
{
    ScratchRegistry registry;
    Seams seams;
    LauncherDialog launcher;
    // Once the modal loop runs, a close request arrives as a person's would.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, CloseLauncher);
    // Blocks until the close is handled. Afterwards, both global windows must have given up their
    // handles.
    launcher.RunModal();
    KillTimer(nullptr, timer);
    EXPECT_EQ(theGeneralSettingWindow.hwnd(), nullptr);
    EXPECT_EQ(theSystemConfigurationWindow.hwnd(), nullptr);
}

// Runs the launcher modally, as the program does, and plays the steps inside
// its message loop, one on each tick of a thread timer: what a step posts
// has passed through the program's own loop before the next step looks.
// The launcher is closed after the last step.
class ModalRun {
public:
    using Step = std::function<void(HWND launcher)>;

    // The whole modal session runs inside the constructor. current_ is set before the timer starts
    // because Tick reads it, so only one ModalRun can be active at a time.
    explicit ModalRun(std::vector<Step> steps) : steps_(std::move(steps))
    {
        current_ = this;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, &ModalRun::Tick);
        launcher_.RunModal();
        KillTimer(nullptr, timer);
        current_ = nullptr;
    }

    // The number of steps that ran. It is less than the step count when the modal loop ended
    // before every step was played.
    size_t played() const { return next_; }

private:
    // Ticks that arrive before the launcher has a window, or after the close was posted, return at
    // once.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        ModalRun& run = *current_;
        HWND launcher = run.launcher_.hwnd();
        if (launcher == nullptr || run.closing_)
            return;
        // One step per tick, so anything a step posts is handled by the modal loop before the next
        // step looks.
        if (run.next_ < run.steps_.size()) {
            run.steps_[run.next_++](launcher);
            return;
        }
        // closing_ is set before posting, so ticks that arrive while the launcher is going down do
        // not post a second WM_CLOSE.
        run.closing_ = true;
        PostMessageW(launcher, WM_CLOSE, 0, 0);
    }

    // The timer callback gets no user data, so the running instance is reached through this static
    // pointer.
    static inline ModalRun* current_ = nullptr;
    LauncherDialog launcher_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool closing_ = false;
};

// A key as the keyboard delivers it to the window with the focus: through
// the thread's queue, where the program's loop picks it up.
void PressKey(UINT key, bool alt = false)
{
    HWND target = GetFocus();
    // The scan code goes in bits 16 to 23 of the key lParam.
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    // Repeat count 1 sits in the low word. Bit 29, the context code, marks Alt as held, and Alt
    // keys are sent as WM_SYSKEYDOWN and WM_SYSKEYUP.
    const LPARAM down = 1 | scan | (alt ? LPARAM{1} << 29 : 0);
    // The key-up adds bit 30 (the key was down before) and bit 31 (the key is being released).
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    // Posted, not sent, so the program's own loop decides what the key does.
    PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, down);
    PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, key, up);
}

// Puts the focus on `start` and presses Tab `presses` times, noting the id
// of the control that has the focus before each press and after the last.
void AddTabTour(std::vector<ModalRun::Step>& steps, std::function<HWND()> start, int presses, std::vector<int>& seen)
{
    // start is called when the step runs, not when it is queued, so the control is looked up after
    // earlier steps have shown its page.
    steps.push_back([start](HWND) { SetFocus(start()); });
    for (int i = 0; i < presses; ++i)
        steps.push_back([&seen](HWND) {
            seen.push_back(GetDlgCtrlID(GetFocus()));
            PressKey(VK_TAB);
        });
    steps.push_back([&seen](HWND) { seen.push_back(GetDlgCtrlID(GetFocus())); });
}

// The frame buffer depth as the settings page wrote it; empty when unwritten.
std::string Depth(const ScratchRegistry& registry)
{
    // The value's type is read but not checked. Only the bytes are returned.
    DWORD type = 0;
    std::string bytes;
    registry.Read(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode", L"FrameBufferDepth", type, bytes);
    return bytes;
}

TEST(Keyboard, TabWalksThePagesAndSpaceOrEnterPressesTheFocusedButton)
{
    ScratchRegistry registry;
    Seams seams;
    registry.CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Geode");
    auto generalPageItem = [](int id) { return GetDlgItem(theGeneralSettingWindow.page()->hwnd(), id); };
    auto systemPageItem = [](int id) { return GetDlgItem(theSystemConfigurationWindow.page()->hwnd(), id); };
    std::vector<int> generalTour, systemTour;
    // The after-Space flag starts true, so if the step never records it, the test fails.
    bool systemShownBeforeSpace = false, systemShownAfterSpace = true;
    std::string afterSpace, afterEnter;

    std::vector<ModalRun::Step> steps;
    steps.push_back([](HWND launcher) { Click(launcher, IDC_LAUNCHER_BALL_CONFIGURATION); });
    // The tour starts on the 16-bit depth button. Seven presses cross the page and the window's
    // own controls and come back to where they started.
    AddTabTour(steps, [&] { return generalPageItem(IDC_SETTINGS_DEPTH16); }, 7, generalTour);
    steps.push_back([&](HWND) {
        SetFocus(generalPageItem(IDC_SETTINGS_DEPTH24));
        PressKey(VK_SPACE);
    });
    // Read one tick later, so the posted Space has been handled. The Tab then moves the focus from
    // the 24 button to the next one in the tour order, the 32 button.
    steps.push_back([&](HWND) {
        afterSpace = Depth(registry);
        // Enter presses the button that Tab brought the focus to.
        PressKey(VK_TAB);
    });
    steps.push_back([&](HWND) { PressKey(VK_RETURN); });
    steps.push_back([&](HWND) { afterEnter = Depth(registry); });
    steps.push_back([](HWND launcher) { Click(launcher, IDC_LAUNCHER_BALL_INFORMATION); });
    // Three presses cover the system page's two controls and the tab strip, then wrap back.
    AddTabTour(steps, [&] { return systemPageItem(IDC_INFO_VIEW_REGISTRY); }, 3, systemTour);
    steps.push_back([&](HWND) {
        systemShownBeforeSpace = theSystemConfigurationWindow.IsVisible();
        SetFocus(systemPageItem(IDC_INFO_HOME));
        PressKey(VK_SPACE);
    });
    steps.push_back([&](HWND) { systemShownAfterSpace = theSystemConfigurationWindow.IsVisible(); });
    const ModalRun run(std::move(steps));

    // The page's enabled controls in their order (the memory slider is
    // disabled, the rest of the template hidden), then the window's own.
    EXPECT_EQ(generalTour, (std::vector<int>{IDC_SETTINGS_DEPTH16, IDC_SETTINGS_DEPTH24, IDC_SETTINGS_DEPTH32,
                                             IDC_SETTINGS_LANGUAGE, IDC_SETTINGS_REGISTRY_DEFAULTS, IDC_GS_HOME,
                                             IDC_GS_TAB, IDC_SETTINGS_DEPTH16}));
    EXPECT_EQ(systemTour, (std::vector<int>{IDC_INFO_VIEW_REGISTRY, IDC_INFO_HOME, IDC_SC_TAB, IDC_INFO_VIEW_REGISTRY}));
    // Compared as the raw bytes read back, so both the value and its two-byte length must match.
    EXPECT_EQ(afterSpace, std::string("\x18\x00", 2)) << "Space on \"24 Bpp\"";
    EXPECT_EQ(afterEnter, std::string("\x20\x00", 2)) << "Enter on \"32 Bpp\"";
    EXPECT_TRUE(systemShownBeforeSpace);
    EXPECT_FALSE(systemShownAfterSpace) << "Space on Home left the window shown";
}

// Every way a person or the system asks a window or a page to close: the
// close request itself, the system menu's Close, OK and Cancel, and the
// keys Esc, Enter and Alt+F4 from a control of the page.
void AskToClose(HWND window, HWND page, HWND pageControl, HWND windowControl)
{
    // Each close route is posted to both the window and its page.
    for (HWND target : {window, page}) {
        PostMessageW(target, WM_CLOSE, 0, 0);
        PostMessageW(target, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageW(target, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        PostMessageW(target, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    // Esc and Alt+F4 come from a page control. Enter and a second Esc come from a window control
    // where no button holds the focus.
    SetFocus(pageControl);
    PressKey(VK_ESCAPE);
    PressKey(VK_F4, true);
    // Enter where no button has the focus asks for OK.
    SetFocus(windowControl);
    PressKey(VK_RETURN);
    PressKey(VK_ESCAPE);
}

TEST(Keyboard, CloseRequestsLeaveEveryWindowAndItsPageInPlace)
{
    ScratchRegistry registry;
    Seams seams;
    struct Seen {
        HWND window = nullptr, page = nullptr;
        bool windowShown = false, pageShown = false;
    };
    Seen general, system, generalAgain, systemAgain;
    // Takes a snapshot of handles and visibility at one moment, for comparison after the close
    // requests.
    auto look = [](ConfigurationWindow& w) {
        return Seen{w.hwnd(), w.page()->hwnd(), w.IsVisible(), w.page()->IsVisible()};
    };
    auto askToClose = [](ConfigurationWindow& w, int pageControl, int windowControl) {
        AskToClose(w.hwnd(), w.page()->hwnd(), GetDlgItem(w.page()->hwnd(), pageControl),
                   GetDlgItem(w.hwnd(), windowControl));
    };

    // Each step's posted close requests are handled before the next step runs, so step three sees
    // their result.
    const ModalRun run({
        [&](HWND launcher) {
            Click(launcher, IDC_LAUNCHER_BALL_CONFIGURATION);
            general = look(theGeneralSettingWindow);
            askToClose(theGeneralSettingWindow, IDC_SETTINGS_DEPTH16, IDC_GS_TAB);
        },
        [&](HWND launcher) {
            Click(launcher, IDC_LAUNCHER_BALL_INFORMATION);
            system = look(theSystemConfigurationWindow);
            askToClose(theSystemConfigurationWindow, IDC_INFO_VIEW_REGISTRY, IDC_SC_TAB);
        },
        [&](HWND launcher) {
            Click(launcher, IDC_LAUNCHER_BALL_CONFIGURATION);
            generalAgain = look(theGeneralSettingWindow);
            Click(launcher, IDC_LAUNCHER_BALL_INFORMATION);
            systemAgain = look(theSystemConfigurationWindow);
        },
    });

    // All three steps ran. A close request that ended the modal loop would leave fewer.
    ASSERT_EQ(run.played(), 3u);
    for (const auto& [before, after] : {std::pair{general, generalAgain}, std::pair{system, systemAgain}}) {
        // The window and its page were shown before the requests, so showing them again afterwards
        // is a real check.
        EXPECT_TRUE(before.windowShown && before.pageShown);
        EXPECT_EQ(after.window, before.window);
        EXPECT_EQ(after.page, before.page);
        EXPECT_TRUE(after.windowShown) << "the ball no longer shows the window";
        EXPECT_TRUE(after.pageShown) << "the window shows without its page";
    }
}

// This fixture has no launcher. Each test creates the global windows it needs, and TearDown ends
// them.
class WindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        theGeneralSettingWindow.End(IDOK);
        theSystemConfigurationWindow.End(IDOK);
    }
    ScratchRegistry registry;
    Seams seams;
};

TEST_F(WindowTest, PageLiesBelowTheTabStripOnePixelInside)
{
    struct Case {
        ConfigurationWindow* window;
        int tabId;
        const wchar_t* label;
    };
    const Case cases[] = {
        {&theGeneralSettingWindow, IDC_GS_TAB, L"General Setting"},
        {&theSystemConfigurationWindow, IDC_SC_TAB, L"System Configuration"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.window->Create());
        HWND tab = GetDlgItem(c.window->hwnd(), c.tabId);
        RECT client{}, item{};
        // The page must start at the left of the first tab item and one pixel below it, and end
        // one pixel inside the tab control's right and bottom client edges.
        GetClientRect(tab, &client);
        SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
        const RECT page = ChildRect(c.window->page()->hwnd());
        EXPECT_EQ(page.left, item.left) << c.label;
        EXPECT_EQ(page.top, item.bottom + 1) << c.label;
        EXPECT_EQ(page.right, client.right - 1) << c.label;
        EXPECT_EQ(page.bottom, client.bottom - 1) << c.label;
        // The page is a sibling of the tab control under the window, not a child of the tab.
        EXPECT_EQ(GetParent(c.window->page()->hwnd()), c.window->hwnd());
        // The window starts hidden; shown, it shows its page.
        EXPECT_FALSE(c.window->IsVisible()) << c.label;
        c.window->Show();
        EXPECT_TRUE(IsWindowVisible(c.window->page()->hwnd())) << c.label;

        wchar_t text[64]{};
        GetWindowTextW(c.window->hwnd(), text, 64);
        EXPECT_STREQ(text, L"Cormadil Ver 1.0.0.0 for KV7700");
        TCITEMW tabItem{};
        wchar_t label[64]{};
        tabItem.mask = TCIF_TEXT;
        tabItem.pszText = label;
        tabItem.cchTextMax = 64;
        // Outside service mode each window carries exactly one tab.
        EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 1);
        SendMessageW(tab, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tabItem));
        EXPECT_STREQ(label, c.label);
    }
}

TEST_F(WindowTest, TabChangePutsTheSettingsPageBack)
{
    ASSERT_TRUE(theGeneralSettingWindow.Create());
    HWND page = theGeneralSettingWindow.page()->hwnd();
    const RECT placed = ChildRect(page);
    // SWP_HIDEWINDOW clears WS_VISIBLE, so the final style check shows the notification showed the
    // page again.
    SetWindowPos(page, nullptr, 3, 3, 10, 10, SWP_NOZORDER | SWP_HIDEWINDOW);

    NMHDR header{GetDlgItem(theGeneralSettingWindow.hwnd(), IDC_GS_TAB), IDC_GS_TAB, static_cast<UINT>(TCN_SELCHANGE)};
    // The window's WM_NOTIFY handler must return 0 for a selection change.
    EXPECT_EQ(SendMessageW(theGeneralSettingWindow.hwnd(), WM_NOTIFY, IDC_GS_TAB, reinterpret_cast<LPARAM>(&header)),
              0);
    const RECT again = ChildRect(page);
    EXPECT_TRUE(EqualRect(&again, &placed));
    // The style bit is checked rather than IsWindowVisible, because the window itself was never
    // shown and IsWindowVisible needs visible parents.
    EXPECT_TRUE(GetWindowLongW(page, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(WindowTest, HomeHidesTheWindowAndThePageKeepsItsState)
{
    ASSERT_TRUE(theGeneralSettingWindow.Create());
    // Both the Home button and its icon are tried, each starting from a shown window.
    for (int home : {IDC_GS_HOME, IDC_GS_HOME_ICON}) {
        theGeneralSettingWindow.Show();
        HWND page = theGeneralSettingWindow.page()->hwnd();
        HWND edit = GetDlgItem(page, IDC_SETTINGS_BACKUP_PATH);
        SetWindowTextW(edit, L"kept");
        Click(theGeneralSettingWindow.hwnd(), home);
        EXPECT_FALSE(theGeneralSettingWindow.IsVisible());
        theGeneralSettingWindow.Show();
        wchar_t text[16]{};
        GetWindowTextW(edit, text, 16);
        // The text typed before Home survives, and the page handle is the same. Hiding the window
        // therefore kept the page instead of rebuilding it.
        EXPECT_STREQ(text, L"kept");
        EXPECT_EQ(theGeneralSettingWindow.page()->hwnd(), page);
    }
}

// answers are queued for the fake message boxes in order, and flushResult is what the fake
// registry flush returns. flushes and resets are the expected numbers of flush calls and platform
// resets, and captions are the expected box captions in order.
struct ConfirmCase {
    const char* name;
    std::vector<int> answers;
    LONG flushResult;
    size_t flushes;
    int resets;
    std::vector<std::wstring> captions;
};

class ConfirmRegistryTest : public WindowTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmRegistryTest, SavesThenOffersTheReboot)
{
    const ConfirmCase& c = GetParam();
    ASSERT_TRUE(theGeneralSettingWindow.Create());
    for (int answer : c.answers)
        seams.boxes.Answer({answer});
    seams.flush.result = c.flushResult;

    Click(theGeneralSettingWindow.hwnd(), IDC_GS_CONFIRM_REGISTRY);

    EXPECT_EQ(seams.flush.flushed.size(), c.flushes);
    // Every flush must target HKEY_LOCAL_MACHINE.
    for (HKEY root : seams.flush.flushed)
        EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(seams.platform.Count("Reset_Halvor"), c.resets);
    ASSERT_EQ(seams.boxes.shown.size(), c.captions.size());
    for (size_t i = 0; i < c.captions.size(); ++i) {
        EXPECT_EQ(seams.boxes.shown[i].caption, c.captions[i]);
        // Every box is owned by the general window.
        EXPECT_EQ(seams.boxes.shown[i].owner, theGeneralSettingWindow.hwnd());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmRegistryTest,
    ::testing::Values(ConfirmCase{"NoAtFirstQuestion", {IDNO}, ERROR_SUCCESS, 0, 0, {L"Save Registry"}},
                      ConfirmCase{"FlushFails", {IDYES}, ERROR_ACCESS_DENIED, 1, 0, {L"Save Registry", L"Save Registry"}},
                      ConfirmCase{"YesThenNo", {IDYES, IDNO}, ERROR_SUCCESS, 1, 0, {L"Save Registry", L"System Reboot"}},
                      ConfirmCase{"YesThenYes", {IDYES, IDYES}, ERROR_SUCCESS, 1, 1, {L"Save Registry", L"System Reboot"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ConfirmRegistryTextsAndIcons)
{
    ASSERT_TRUE(theGeneralSettingWindow.Create());
    // Yes to saving and No to rebooting gives exactly two boxes, so the second one is the reboot
    // question.
    seams.boxes.Answer({IDYES, IDNO});
    Click(theGeneralSettingWindow.hwnd(), IDC_GS_CONFIRM_REGISTRY_ICON);
    ASSERT_EQ(seams.boxes.shown.size(), 2u);
    EXPECT_EQ(seams.boxes.shown[0].text,
              L"It would take 10-15 seconds to store your settings into internal non-volatile memory. Proceed ?");
    EXPECT_EQ(seams.boxes.shown[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(seams.boxes.shown[1].text, L"All settings you changed will take effect\n after system reboot, reboot now ?");
    EXPECT_EQ(seams.boxes.shown[1].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));

    // Cleared so the indexes below refer only to the second click's boxes.
    seams.boxes.shown.clear();
    seams.flush.result = ERROR_ACCESS_DENIED;
    seams.boxes.Answer({IDYES});
    Click(theGeneralSettingWindow.hwnd(), IDC_GS_CONFIRM_REGISTRY);
    ASSERT_EQ(seams.boxes.shown.size(), 2u);
    EXPECT_EQ(seams.boxes.shown[1].text, L"RegFlushKey failed");
    EXPECT_EQ(seams.boxes.shown[1].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
}

// ---------------------------------------------------------------------------
// Service mode.

TEST(CommandLine, OnlyTheServiceSwitchAsksForServiceMode)
{
    struct Case {
        const wchar_t* line;
        bool service;
    };
    // The switch counts with "/" or "-", in any case, quoted, padded or after another switch. A
    // longer word, a missing prefix, a bare slash, a split word or a path containing the word does
    // not count.
    const Case cases[] = {
        {L"", false},
        {L"/service", true},
        {L"-SERVICE", true},
        {L"  /Service  ", true},
        {L"\"/service\"", true},
        {L"/debug /service", true},
        {L"/services", false},
        {L"service", false},
        {L"/", false},
        {L"/serv ice", false},
        {L"C:\\service", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsksForServiceMode(c.line), c.service) << testing::PrintToString(std::wstring(c.line));
}

// A provisioning script's command line: one verb and its file, the two
// switches, in any case, with "/" or "-", quoted or not; anything else next
// to a verb is a usage error, and without a verb the program starts as always.
TEST(CommandLine, VerbsTheirFilesAndTheSwitches)
{
    struct Case {
        const wchar_t* line;
        Verb verb;
        const wchar_t* file;
        bool noRestart;
        const wchar_t* log;
        bool usageError;
        // Defaults to empty, so only the /run cases need to name it.
        const wchar_t* run = L"";
    };
    // A verb without its file, an unknown switch, an extra word or a second verb is a usage error,
    // and with a second verb the later one is kept. "/backups" is not a verb, and switches without
    // a verb are no error.
    const Case cases[] = {
        {L"", Verb::None, L"", false, L"", false},
        {L"/backup \\CompactFlash\\a.bak", Verb::Backup, L"\\CompactFlash\\a.bak", false, L"", false},
        {L"-COMPARE b.bak", Verb::Compare, L"b.bak", false, L"", false},
        {L"\"/Restore\" \"\\Compact Flash\\c.bak\" /NoRestart", Verb::Restore, L"\\Compact Flash\\c.bak", true, L"",
         false},
        {L"/update-os nk.bin -log \\Temp\\x.log", Verb::UpdateOs, L"nk.bin", false, L"\\Temp\\x.log", false},
        {L"/dump-registry r.reg", Verb::DumpRegistry, L"r.reg", false, L"", false},
        {L"/restore-registry r.reg /service", Verb::RestoreRegistry, L"r.reg", false, L"", false},
        {L"/backup", Verb::Backup, L"", false, L"", true},
        {L"/backup /norestart", Verb::Backup, L"", true, L"", true},
        {L"/backup a.bak /log", Verb::Backup, L"a.bak", false, L"", true},
        {L"/backup a.bak /restore b.bak", Verb::Restore, L"b.bak", false, L"", true},
        {L"/backup a.bak /debug", Verb::Backup, L"a.bak", false, L"", true},
        {L"/backup a.bak extra", Verb::Backup, L"a.bak", false, L"", true},
        {L"/backups a.bak", Verb::None, L"", false, L"", false},
        {L"/norestart /debug", Verb::None, L"", true, L"", false},
        // A run's identifier, in any place; one that is not an identifier, or
        // missing, is a usage error and never reaches the log line.
        {L"/restore \"\\Storage Card\\a b.bak\" /run 7f3A-09", Verb::Restore, L"\\Storage Card\\a b.bak", false, L"",
         false, L"7f3A-09"},
        {L"/RUN abcdefghijklmnopqrstuvwxyz012345 /compare a.bak", Verb::Compare, L"a.bak", false, L"", false,
         L"abcdefghijklmnopqrstuvwxyz012345"},
        {L"/restore a.bak /run abcdefghijklmnopqrstuvwxyz0123456", Verb::Restore, L"a.bak", false, L"", true},
        {L"/restore a.bak /run a_b", Verb::Restore, L"a.bak", false, L"", true},
        {L"/restore a.bak /run \"a b\"", Verb::Restore, L"a.bak", false, L"", true},
        {L"/restore a.bak /run", Verb::Restore, L"a.bak", false, L"", true},
        {L"/restore a.bak /run /norestart", Verb::Restore, L"a.bak", true, L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
        const CommandLine command = ParseCommandLine(c.line);
        EXPECT_EQ(command.verb, c.verb);
        EXPECT_EQ(command.file, c.file);
        EXPECT_EQ(command.noRestart, c.noRestart);
        EXPECT_EQ(command.logPath, c.log);
        // A usage error is reported as a non-empty message, which is printed when the check fails.
        EXPECT_EQ(!command.usageError.empty(), c.usageError) << testing::PrintToString(command.usageError);
        EXPECT_EQ(command.runId, c.run);
    }
}

std::vector<std::wstring> TabLabels(HWND tab)
{
    std::vector<std::wstring> labels;
    // Reads the item count first, then each label into a 64-character buffer, in tab order.
    const int count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t label[64]{};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = label;
        item.cchTextMax = 64;
        SendMessageW(tab, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        labels.push_back(label);
    }
    return labels;
}

std::wstring CaptionOf(HWND window)
{
    // Captions longer than the buffer come back truncated.
    wchar_t text[128]{};
    GetWindowTextW(window, text, 128);
    return text;
}

// A window of its own, so that service mode does not outlive the test.
struct ServiceWindow {
    // Service mode is switched on before Create, and the window is shown at once so visibility
    // checks mean something. Members are built before this body runs, so the fakes are already in
    // place.
    explicit ServiceWindow(bool service)
    {
        if (service)
            window.EnableServiceMode();
        EXPECT_TRUE(window.Create());
        window.Show();
    }
    HWND Tab() const { return GetDlgItem(window.hwnd(), IDC_GS_TAB); }
    // As a tap on a tab: the window hears of the change.
    void ChooseTab(int index) const { SendMessageW(Tab(), TCM_SETCURFOCUS, index, 0); }
    // at() throws for an index past the end.
    HWND Page(int index) const { return window.pages().at(static_cast<size_t>(index))->hwnd(); }
    HWND SettingsItem(int id) const { return GetDlgItem(Page(0), id); }

    ScratchRegistry registry;
    Seams seams;
    GeneralSettingWindow window;
};

TEST(ServiceMode, AddsTabsAMarkAndTheSliderOnlyWhenAskedFor)
{
    struct Case {
        bool service;
        std::vector<std::wstring> tabs;
        const wchar_t* caption;
        bool sliderEnabled;
    };
    const Case cases[] = {
        {false, {L"General Setting"}, L"Cormadil Ver 1.0.0.0 for KV7700", false},
        {true,
         {L"General Setting", L"OS Image Update", L"Network Services", L"I/O Slots", L"Auto Execute", L"Maintenance"},
         L"Cormadil Ver 1.0.0.0 for KV7700 - Service",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service ? "service" : "default");
        ServiceWindow w(c.service);
        EXPECT_EQ(TabLabels(w.Tab()), c.tabs);
        EXPECT_EQ(CaptionOf(w.window.hwnd()), c.caption);
        EXPECT_EQ(w.window.pages().size(), c.tabs.size());
        // The memory slider is enabled only in service mode.
        EXPECT_EQ(IsWindowEnabled(w.SettingsItem(IDC_SETTINGS_MEMORY_SLIDER)) != FALSE, c.sliderEnabled);
        // Only the General Setting page is in view at first.
        for (size_t i = 0; i < w.window.pages().size(); ++i) {
            EXPECT_EQ(GetParent(w.Page(static_cast<int>(i))), w.window.hwnd());
            EXPECT_EQ(IsWindowVisible(w.Page(static_cast<int>(i))) != FALSE, i == 0) << "page " << i;
        }
    }
}

TEST(ServiceMode, TabChangeShowsTheChosenPageAtThePageRectangle)
{
    ServiceWindow w(true);
    const size_t count = w.window.pages().size();
    ASSERT_GE(count, 2u);
    const RECT placed = ChildRect(w.Page(0));
    // Visits the last page, the first, the second, the last again and the first again. This covers
    // jumps in both directions and returning to a page already shown.
    const std::vector<int> order = {static_cast<int>(count) - 1, 0, 1, static_cast<int>(count) - 1, 0};
    for (int chosen : order) {
        w.ChooseTab(chosen);
        // Exactly one page is visible after each choice.
        for (size_t i = 0; i < count; ++i) {
            HWND page = w.Page(static_cast<int>(i));
            EXPECT_EQ(IsWindowVisible(page) != FALSE, static_cast<int>(i) == chosen) << "tab " << chosen << ", page " << i;
        }
        const RECT shown = ChildRect(w.Page(chosen));
        // Each page appears at the rectangle the first page had at the start.
        EXPECT_TRUE(EqualRect(&shown, &placed)) << "tab " << chosen;
        // Over the tab control, so the tab's body does not cover it.
        EXPECT_EQ(GetWindow(w.Page(chosen), GW_HWNDFIRST), w.Page(chosen)) << "tab " << chosen;
    }
}

// Records the commands that reach a window instead of letting it act on them.
class CommandRecorder {
public:
    // Registers in the map before subclassing, so Proc finds its entry from the very first
    // message.
    explicit CommandRecorder(HWND window) : window_(window)
    {
        recorders()[window] = this;
        previous_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CommandRecorder::Proc)));
    }
    // Restores the saved procedure before dropping the map entry, so no message can reach Proc
    // without an entry.
    ~CommandRecorder()
    {
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        recorders().erase(window_);
    }
    CommandRecorder(const CommandRecorder&) = delete;
    CommandRecorder& operator=(const CommandRecorder&) = delete;

    // id and code come from the low and high words of wParam, and from is the sender handle in
    // lParam.
    struct Command {
        int id;
        UINT code;
        HWND from;
    };
    std::vector<Command> commands;

private:
    // A single function-local map, keyed by window, that every recorder shares. This is how the
    // static Proc finds the right instance.
    static std::map<HWND, CommandRecorder*>& recorders()
    {
        static std::map<HWND, CommandRecorder*> all;
        return all;
    }
    // WM_COMMAND is recorded and swallowed by returning 0, so the window's handler never runs.
    // Every other message goes on to the saved procedure.
    static LRESULT CALLBACK Proc(HWND h, UINT message, WPARAM w, LPARAM l)
    {
        CommandRecorder* self = recorders().at(h);
        if (message == WM_COMMAND) {
            self->commands.push_back({LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l)});
            return 0;
        }
        return CallWindowProcW(self->previous_, h, message, w, l);
    }

    HWND window_;
    WNDPROC previous_ = nullptr;
};

// Searches by template id rather than by position, and returns -1 when no page has the maintenance
// template.
int MaintenanceIndex(const GeneralSettingWindow& window)
{
    for (size_t i = 0; i < window.pages().size(); ++i)
        if (window.pages()[i]->templateId() == IDD_MAINTENANCE)
            return static_cast<int>(i);
    return -1;
}

// Confirm Registry is asked of the host window, not sent as its control's
// command: CommandsRunTheirOwnersHandlers shows it runs the window's own.
TEST(MaintenancePage, EachButtonSendsTheHiddenControlsCommand)
{
    ServiceWindow w(true);
    const int maintenance = MaintenanceIndex(w.window);
    ASSERT_GE(maintenance, 0);
    HWND page = w.Page(maintenance);
    w.ChooseTab(maintenance);
    struct Case {
        int button;
        int command;
    };
    const Case cases[] = {
        {IDC_MAINT_DUMP_REGISTRY, IDC_SETTINGS_DUMP_REGISTRY},
        {IDC_MAINT_RESTORE_REGISTRY, IDC_SETTINGS_RESTORE_REGISTRY},
        {IDC_MAINT_RECOVER_FACTORY, IDC_SETTINGS_RECOVER_FACTORY},
        {IDC_MAINT_REGISTER_ACTIVEX, IDC_SETTINGS_REGISTER_ACTIVEX},
        {IDC_MAINT_BACKUP_ALL, IDC_SETTINGS_BACKUP_ALL},
        {IDC_MAINT_RESTORE_ALL, IDC_SETTINGS_RESTORE_ALL},
        {IDC_MAINT_TOUCH_RS232, IDC_SETTINGS_TOUCH_RS232},
        {IDC_MAINT_TOUCH_USB, IDC_SETTINGS_TOUCH_USB},
        {IDC_MAINT_APPLY_MEMORY, IDC_SETTINGS_CONFIRM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_NE(GetDlgItem(page, c.button), nullptr);
        // Every maintenance button must be both visible and enabled on the chosen tab.
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, c.button)) && IsWindowEnabled(GetDlgItem(page, c.button)));
        HWND carrier = w.Page(0);
        // Built anew each case, so each case starts with empty lists. The recorders are destroyed
        // at the end of the iteration, which restores both procedures.
        CommandRecorder window(w.window.hwnd());
        CommandRecorder settings(w.Page(0));
        Click(page, c.button);
        const auto& got = settings.commands;
        const auto& other = window.commands;
        // Exactly one command reached the settings page, and none reached the window.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, c.command);
        EXPECT_EQ(got[0].code, static_cast<UINT>(BN_CLICKED));
        // As if from the hidden control: a handler that looks at its sender sees the same.
        EXPECT_EQ(got[0].from, GetDlgItem(carrier, c.command));
        EXPECT_TRUE(other.empty());
    }
}

TEST(MaintenancePage, ShowsTheSettingsPagesBackupPath)
{
    ServiceWindow w(true);
    HWND page = w.Page(MaintenanceIndex(w.window));
    wchar_t text[128]{};
    GetDlgItemTextW(page, IDC_MAINT_BACKUP_PATH, text, 128);
    EXPECT_STREQ(text, L"\\CompactFlash\\K5t5t_Backup.bak");

    // Whatever a command leaves in the settings page's field shows here after it.
    CommandRecorder settings(w.Page(0));
    SetWindowTextW(w.SettingsItem(IDC_SETTINGS_BACKUP_PATH), L"\\CompactFlash\\chosen.bak");
    Click(page, IDC_MAINT_RESTORE_ALL);
    GetDlgItemTextW(page, IDC_MAINT_BACKUP_PATH, text, 128);
    EXPECT_STREQ(text, L"\\CompactFlash\\chosen.bak");
}

// The commands run for real, with their own boxes and owners.
TEST(MaintenancePage, CommandsRunTheirOwnersHandlers)
{
    ServiceWindow w(true);
    HWND page = w.Page(MaintenanceIndex(w.window));

    // One No answer is queued, so exactly one box is expected. That box is owned by the window,
    // not by the settings page.
    w.seams.boxes.Answer({IDNO});
    Click(page, IDC_MAINT_CONFIRM_REGISTRY);
    ASSERT_EQ(w.seams.boxes.shown.size(), 1u);
    EXPECT_EQ(w.seams.boxes.shown[0].caption, L"Save Registry");
    EXPECT_EQ(w.seams.boxes.shown[0].owner, w.window.hwnd());

    // Each prompt is the settings page's own, and No leaves everything as it was.
    struct Prompt {
        int button;
        const wchar_t* caption;
    };
    for (const Prompt& p : {Prompt{IDC_MAINT_DUMP_REGISTRY, L"Save Registry"},
                            Prompt{IDC_MAINT_RESTORE_REGISTRY, L"Save Registry"},
                            Prompt{IDC_MAINT_RECOVER_FACTORY, L"Factory Registry Settings"}}) {
        w.seams.boxes.shown.clear();
        // A No is queued before each click, so no action proceeds past its prompt.
        w.seams.boxes.Answer({IDNO});
        Click(page, p.button);
        ASSERT_EQ(w.seams.boxes.shown.size(), 1u) << p.button;
        EXPECT_EQ(w.seams.boxes.shown[0].caption, p.caption);
        EXPECT_EQ(w.seams.boxes.shown[0].owner, w.Page(0));
    }
    // No platform reset happened after all those No answers.
    EXPECT_EQ(w.seams.platform.Count("Reset_Halvor"), 0);

    // The slider moved on the General Setting tab, then applied here. A
    // slider that reports a thumb let go has moved first.
    ASSERT_TRUE(w.seams.memory.requests.empty());
    // Sets the thumb without redrawing, then sends the notification the slider would send when the
    // thumb is let go.
    SendMessageW(w.SettingsItem(IDC_SETTINGS_MEMORY_SLIDER), TBM_SETPOS, FALSE, 500);
    SendMessageW(w.Page(0), WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 500),
                 reinterpret_cast<LPARAM>(w.SettingsItem(IDC_SETTINGS_MEMORY_SLIDER)));
    Click(page, IDC_MAINT_APPLY_MEMORY);
    // Applying produces exactly one memory request, derived from the slider position 500.
    EXPECT_EQ(w.seams.memory.requests, std::vector<DWORD>{500 * 16});
}

}  // namespace
