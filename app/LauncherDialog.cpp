#include "app/LauncherDialog.h"

#include "resources/resource.h"
#include "shell/Windows.h"

namespace {

constexpr UINT_PTR kBlinkTimer = 1;
constexpr UINT kBlinkPeriodMs = 500;

// Program-wide, not per dialog: the launcher exists once.
bool blinkFlag = false;

}  // namespace

LauncherDialog::LauncherDialog()
    : fw::Dialog(IDD_LAUNCHER),
      informationFrameB_(*this, IDC_LAUNCHER_STORE_B_INFORMATION),
      informationFrameA_(*this, IDC_LAUNCHER_STORE_A_INFORMATION),
      configurationBall_(*this, IDC_LAUNCHER_BALL_CONFIGURATION),
      informationBall_(*this, IDC_LAUNCHER_BALL_INFORMATION),
      configurationFrameB_(*this, IDC_LAUNCHER_STORE_B_CONFIGURATION),
      configurationFrameA_(*this, IDC_LAUNCHER_STORE_A_CONFIGURATION),
      // A shared icon from the resources: the system keeps it, nobody frees it.
      icon_(LoadIconW(fw::ResourceModule(), MAKEINTRESOURCEW(IDI_APP)))
{
}

bool LauncherDialog::OnInitDialog()
{
    SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    CenterOnDesktop();

    // Creating a window runs its page's initialisation: everything the
    // pages read, they read now, once. The windows come out hidden, as
    // their templates lack the visible style: the launcher is what the user
    // sees first.
    theGeneralSettingWindow.Create();
    theSystemConfigurationWindow.Create();

    StartTimer(kBlinkTimer, kBlinkPeriodMs);
    return true;
}

const fw::MessageMap& LauncherDialog::Messages() const
{
    static const fw::MessageMap map{
        fw::OnClick(IDC_LAUNCHER_BALL_INFORMATION, &LauncherDialog::OnInformationBall),
        fw::OnClick(IDC_LAUNCHER_BALL_CONFIGURATION, &LauncherDialog::OnConfigurationBall),
        fw::OnMessage(WM_TIMER, &LauncherDialog::OnTimer),
        fw::OnMessage(WM_CLOSE, &LauncherDialog::OnClose),
    };
    return map;
}

// The balls switch between the windows: at most one is in view.
void LauncherDialog::OnInformationBall()
{
    theSystemConfigurationWindow.Show();
    theGeneralSettingWindow.Hide();
}

void LauncherDialog::OnConfigurationBall()
{
    theGeneralSettingWindow.Show();
    theSystemConfigurationWindow.Hide();
}

fw::Reply LauncherDialog::OnTimer(WPARAM timerId, LPARAM)
{
    if (timerId == kBlinkTimer) {
        if (!blinkFlag) {
            configurationBall_.SetBitmap(configurationFrameB_.Bitmap());
            informationBall_.SetBitmap(informationFrameB_.Bitmap());
            blinkFlag = true;
        } else {
            configurationBall_.SetBitmap(configurationFrameA_.Bitmap());
            informationBall_.SetBitmap(informationFrameA_.Bitmap());
            blinkFlag = false;
        }
    }
    return fw::Default;
}

// The configuration windows have no close box: they end with the launcher.
fw::Reply LauncherDialog::OnClose(WPARAM, LPARAM)
{
    theGeneralSettingWindow.End(IDOK);
    theSystemConfigurationWindow.End(IDOK);
    return fw::Default;
}
