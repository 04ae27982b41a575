#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "app/LauncherDialog.h"
#include "resources/resource.h"
#include "shell/Windows.h"
#include "support/Fakes.h"
#include "support/ScratchRegistry.h"

using testing_support::DrainMessages;
using testing_support::ScratchRegistry;
using testing_support::Seams;

namespace {

HBITMAP PictureOf(HWND dialog, int id)
{
    return reinterpret_cast<HBITMAP>(SendDlgItemMessageW(dialog, id, STM_GETIMAGE, IMAGE_BITMAP, 0));
}

void Click(HWND dialog, int id)
{
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

RECT ChildRect(HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(launcher.Create()); }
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
    ASSERT_NE(theGeneralSettingWindow.hwnd(), nullptr);
    ASSERT_NE(theSystemConfigurationWindow.hwnd(), nullptr);
    EXPECT_FALSE(theGeneralSettingWindow.IsVisible());
    EXPECT_FALSE(theSystemConfigurationWindow.IsVisible());
    EXPECT_TRUE(IsWindowVisible(launcher.hwnd()));

    wchar_t caption[64]{};
    GetWindowTextW(launcher.hwnd(), caption, 64);
    EXPECT_STREQ(caption, L"Cormadil for KV7700");
    EXPECT_NE(SendMessageW(launcher.hwnd(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(launcher.hwnd(), WM_GETICON, ICON_SMALL, 0), 0);
}

// The flag is program-wide, so the whole sequence is one test.
TEST_F(LauncherTest, BlinkAlternatesTheStoredFrames)
{
    HWND h = launcher.hwnd();
    const HBITMAP configurationA = PictureOf(h, IDC_LAUNCHER_STORE_A_CONFIGURATION);
    const HBITMAP configurationB = PictureOf(h, IDC_LAUNCHER_STORE_B_CONFIGURATION);
    const HBITMAP informationA = PictureOf(h, IDC_LAUNCHER_STORE_A_INFORMATION);
    const HBITMAP informationB = PictureOf(h, IDC_LAUNCHER_STORE_B_INFORMATION);
    ASSERT_NE(configurationA, configurationB);
    ASSERT_NE(informationA, informationB);

    SendMessageW(h, WM_TIMER, 7, 0);  // another timer: no frame change
    EXPECT_NE(PictureOf(h, IDC_LAUNCHER_BALL_CONFIGURATION), configurationB);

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

TEST_F(LauncherTest, BallsSwitchBetweenTheWindows)
{
    struct Step {
        int ball;
        bool generalShown;
        bool systemShown;
    };
    const Step steps[] = {
        {IDC_LAUNCHER_BALL_CONFIGURATION, true, false},
        {IDC_LAUNCHER_BALL_CONFIGURATION, true, false},  // the same ball again: no toggle
        {IDC_LAUNCHER_BALL_INFORMATION, false, true},
        {IDC_LAUNCHER_BALL_INFORMATION, false, true},
        {IDC_LAUNCHER_BALL_CONFIGURATION, true, false},
    };
    for (const Step& step : steps) {
        Click(launcher.hwnd(), step.ball);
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
    const int slotQueries = seams.platform.Count("Get_Slot_No");
    for (int i = 0; i < 3; ++i) {
        Click(launcher.hwnd(), IDC_LAUNCHER_BALL_CONFIGURATION);
        Click(launcher.hwnd(), IDC_LAUNCHER_BALL_INFORMATION);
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
    HWND general = theGeneralSettingWindow.hwnd();
    HWND system = theSystemConfigurationWindow.hwnd();
    SendMessageW(launcher.hwnd(), WM_CLOSE, 0, 0);
    DrainMessages();
    EXPECT_FALSE(IsWindow(general));
    EXPECT_FALSE(IsWindow(system));
    EXPECT_EQ(launcher.hwnd(), nullptr);
}

TEST(LauncherModal, ClosingTheModalLauncherReturns)
{
    ScratchRegistry registry;
    Seams seams;
    LauncherDialog launcher;
    // Once the modal loop runs, a close request arrives as a person's would.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        if (HWND h = FindWindowW(nullptr, L"Cormadil for KV7700"))
            PostMessageW(h, WM_CLOSE, 0, 0);
    });
    launcher.RunModal();
    KillTimer(nullptr, timer);
    EXPECT_EQ(theGeneralSettingWindow.hwnd(), nullptr);
    EXPECT_EQ(theSystemConfigurationWindow.hwnd(), nullptr);
}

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
        GetClientRect(tab, &client);
        SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
        const RECT page = ChildRect(c.window->page()->hwnd());
        EXPECT_EQ(page.left, item.left) << c.label;
        EXPECT_EQ(page.top, item.bottom + 1) << c.label;
        EXPECT_EQ(page.right, client.right - 1) << c.label;
        EXPECT_EQ(page.bottom, client.bottom - 1) << c.label;
        EXPECT_TRUE(IsWindowVisible(c.window->page()->hwnd()) || !c.window->IsVisible());
        EXPECT_EQ(GetParent(c.window->page()->hwnd()), c.window->hwnd());

        wchar_t text[64]{};
        GetWindowTextW(c.window->hwnd(), text, 64);
        EXPECT_STREQ(text, L"Cormadil Ver 1.0.0.0 for KV7700");
        TCITEMW tabItem{};
        wchar_t label[64]{};
        tabItem.mask = TCIF_TEXT;
        tabItem.pszText = label;
        tabItem.cchTextMax = 64;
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
    SetWindowPos(page, nullptr, 3, 3, 10, 10, SWP_NOZORDER | SWP_HIDEWINDOW);

    NMHDR header{GetDlgItem(theGeneralSettingWindow.hwnd(), IDC_GS_TAB), IDC_GS_TAB, static_cast<UINT>(TCN_SELCHANGE)};
    EXPECT_EQ(SendMessageW(theGeneralSettingWindow.hwnd(), WM_NOTIFY, IDC_GS_TAB, reinterpret_cast<LPARAM>(&header)),
              0);
    const RECT again = ChildRect(page);
    EXPECT_TRUE(EqualRect(&again, &placed));
    EXPECT_TRUE(GetWindowLongW(page, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(WindowTest, HomeHidesTheWindowAndThePageKeepsItsState)
{
    ASSERT_TRUE(theGeneralSettingWindow.Create());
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
        EXPECT_STREQ(text, L"kept");
        EXPECT_EQ(theGeneralSettingWindow.page()->hwnd(), page);
    }
}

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
    for (HKEY root : seams.flush.flushed)
        EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(seams.platform.Count("Reset_Halvor"), c.resets);
    ASSERT_EQ(seams.boxes.shown.size(), c.captions.size());
    for (size_t i = 0; i < c.captions.size(); ++i) {
        EXPECT_EQ(seams.boxes.shown[i].caption, c.captions[i]);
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
    seams.boxes.Answer({IDYES, IDNO});
    Click(theGeneralSettingWindow.hwnd(), IDC_GS_CONFIRM_REGISTRY_ICON);
    ASSERT_EQ(seams.boxes.shown.size(), 2u);
    EXPECT_EQ(seams.boxes.shown[0].text,
              L"It would take 10-15 seconds to store your settings into internal non-volatile memory. Proceed ?");
    EXPECT_EQ(seams.boxes.shown[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(seams.boxes.shown[1].text, L"All settings you changed will take effect\n after system reboot, reboot now ?");
    EXPECT_EQ(seams.boxes.shown[1].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));

    seams.boxes.shown.clear();
    seams.flush.result = ERROR_ACCESS_DENIED;
    seams.boxes.Answer({IDYES});
    Click(theGeneralSettingWindow.hwnd(), IDC_GS_CONFIRM_REGISTRY);
    ASSERT_EQ(seams.boxes.shown.size(), 2u);
    EXPECT_EQ(seams.boxes.shown[1].text, L"RegFlushKey failed");
    EXPECT_EQ(seams.boxes.shown[1].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
}

}  // namespace
