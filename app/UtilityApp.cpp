#include "app/UtilityApp.h"

#include "app/CommandLine.h"
#include "app/LauncherDialog.h"
#include "flash/FlashBus.h"
#include "framework/Services.h"
#include "platform/PlatformLibrary.h"
#include "shell/Windows.h"

UtilityApp::UtilityApp() { fw::SetApplicationTitle(L"Cormadil"); }

bool UtilityApp::InitInstance()
{
    // The device loads the platform library with the program; without it
    // the program cannot start.
    if (!platform::LoadPlatformLibrary()) {
        fw::ShowAppMessage(L"The platform library TalPlatformSDK.dll cannot be loaded.", MB_OK | MB_ICONSTOP);
        return false;
    }
    InstallFlashBus(platform::FlashWindow());
    // Decided before the launcher creates the windows: the pages are
    // created once, with the window.
    if (AsksForServiceMode(commandLine_))
        theGeneralSettingWindow.EnableServiceMode();
    LauncherDialog launcher;
    fw::SetMainWindow(&launcher);
    launcher.RunModal();
    fw::SetMainWindow(nullptr);
    return false;
}
