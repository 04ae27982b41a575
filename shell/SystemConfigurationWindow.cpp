/*
 * Builds the System Configuration window, whose only page is the platform information page.
 */
#include "shell/SystemConfigurationWindow.h"

#include "pages/info/PlatformInfoPage.h"
#include "resources/resource.h"

SystemConfigurationWindow::SystemConfigurationWindow()
    : ConfigurationWindow(IDD_SYSTEM_CONFIGURATION, IDC_SC_TAB, L"System Configuration")
{
}

// The static_cast is only correct because NewPage makes a PlatformInfoPage.
PlatformInfoPage* SystemConfigurationWindow::infoPage() const { return static_cast<PlatformInfoPage*>(page()); }

std::unique_ptr<fw::Dialog> SystemConfigurationWindow::NewPage() { return std::make_unique<PlatformInfoPage>(); }
