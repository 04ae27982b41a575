#include "shell/SystemConfigurationWindow.h"

#include "pages/info/PlatformInfoPage.h"
#include "resources/resource.h"

SystemConfigurationWindow::SystemConfigurationWindow()
    : ConfigurationWindow(IDD_SYSTEM_CONFIGURATION, IDC_SC_TAB, L"System Configuration")
{
}

PlatformInfoPage* SystemConfigurationWindow::infoPage() const { return static_cast<PlatformInfoPage*>(page()); }

std::unique_ptr<fw::Dialog> SystemConfigurationWindow::NewPage() { return std::make_unique<PlatformInfoPage>(); }

const fw::MessageMap& SystemConfigurationWindow::Messages() const
{
    static const fw::MessageMap map{
        fw::OnNotify(IDC_SC_TAB, TCN_SELCHANGE, &SystemConfigurationWindow::OnTabChanged),
    };
    return map;
}

LRESULT SystemConfigurationWindow::OnTabChanged(NMHDR&) { return 0; }
