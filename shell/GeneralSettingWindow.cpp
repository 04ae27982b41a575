/*
 * Builds the General Setting window: the base window makes the settings page through NewPage, and
 * after the base dialog init, service mode adds five more tabs. Confirm Registry can be reached
 * from two buttons or from a notification sent by the Maintenance page. It asks first, then
 * flushes HKEY_LOCAL_MACHINE while holding an exclusive-work scope and the flash writer lock, and
 * then offers a restart. settingsPage reads the base page as the type that NewPage creates.
 */
#include "shell/GeneralSettingWindow.h"

#include <string>

#include "ce/Registry.h"
#include "framework/ExclusiveWork.h"
#include "framework/Services.h"
#include "pages/ControllerRestart.h"
#include "pages/FlashBusy.h"
#include "pages/autoexec/AutoExecutePage.h"
#include "pages/maintenance/MaintenancePage.h"
#include "pages/network/NetworkServicesPage.h"
#include "pages/osupdate/OSImageUpdatePage.h"
#include "pages/settings/SystemSettingsPage.h"
#include "pages/slots/SlotModulesPage.h"
#include "resources/resource.h"
#include "service/FlashWriterLock.h"

namespace {
// Appended to the caption only in service mode, so the title shows which mode the window is in.
constexpr wchar_t kServiceMark[] = L" - Service";
}

GeneralSettingWindow::GeneralSettingWindow()
    : ConfigurationWindow(IDD_GENERAL_SETTING, IDC_GS_TAB, L"General Setting")
{
}

// The static_cast is only correct because NewPage makes a SystemSettingsPage; if NewPage changes,
// this must change with it.
SystemSettingsPage* GeneralSettingWindow::settingsPage() const { return static_cast<SystemSettingsPage*>(page()); }

bool GeneralSettingWindow::OnInitDialog()
{
    // The base init runs first, so the settings page exists before HostServicePages reaches it.
    // The base result is passed on unchanged.
    const bool focus = ConfigurationWindow::OnInitDialog();
    if (serviceMode_)
        HostServicePages();
    return focus;
}

std::unique_ptr<fw::Dialog> GeneralSettingWindow::NewPage() { return std::make_unique<SystemSettingsPage>(); }

const fw::MessageMap& GeneralSettingWindow::Messages() const
{
    // Built once on first use. Each text button and its icon lead to the same handler. Messages
    // that match no entry go on to the base window's map.
    static const fw::MessageMap map{
        fw::OnClick(IDC_GS_HOME, &GeneralSettingWindow::OnHome),
        fw::OnClick(IDC_GS_HOME_ICON, &GeneralSettingWindow::OnHome),
        fw::OnClick(IDC_GS_CONFIRM_REGISTRY, &GeneralSettingWindow::OnConfirmRegistry),
        fw::OnClick(IDC_GS_CONFIRM_REGISTRY_ICON, &GeneralSettingWindow::OnConfirmRegistry),
        fw::OnNotify(IDD_MAINTENANCE, MaintenancePage::kConfirmRegistryRequest,
                     &GeneralSettingWindow::OnConfirmRegistryRequest),
        fw::Chain(&ConfigurationWindow::WindowMessages),
    };
    return map;
}

// Only hides the window, so the window object and its pages stay as they are for the next showing.
void GeneralSettingWindow::OnHome() { Hide(); }

void GeneralSettingWindow::OnConfirmRegistry()
{
    // Any answer other than Yes returns before the flash is touched.
    if (fw::ShowMessage(hwnd(),
                       L"It would take 10-15 seconds to store your settings into internal non-volatile memory. "
                       L"Proceed ?",
                       L"Save Registry", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    {
        // Both objects live only inside these braces, so they are released before the reboot
        // question is shown.
        const fw::ExclusiveWork alone;
        const service::FlashWriterLock lock;
        // If another writer holds the flash, the busy notice is shown and nothing is flushed.
        if (!lock.Held()) {
            ShowFlashBusy();
            return;
        }
        // After a failed flush the restart is never offered.
        if (ce::FlushRegistry(HKEY_LOCAL_MACHINE) != ERROR_SUCCESS) {
            fw::ShowMessage(hwnd(), L"RegFlushKey failed", L"Save Registry", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    }
    if (fw::ShowMessage(hwnd(), L"All settings you changed will take effect\n after system reboot, reboot now ?",
                       L"System Reboot", MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
        RestartController();
}

// The notification's contents are ignored; it does exactly what the button does.
LRESULT GeneralSettingWindow::OnConfirmRegistryRequest(NMHDR&)
{
    OnConfirmRegistry();
    return 0;
}

// The pages are created here, once, like the settings page: each reads what
// it shows now, and a tab change only shows it.
void GeneralSettingWindow::HostServicePages()
{
    SetCaption(std::wstring(kCaption) + kServiceMark);
    // A technician moves the boundary here and applies it on the
    // Maintenance page.
    settingsPage()->EnableMemorySlider();
    HostPage(L"OS Image Update", std::make_unique<OSImageUpdatePage>());
    HostPage(L"Network Services", std::make_unique<NetworkServicesPage>());
    HostPage(L"I/O Slots", std::make_unique<SlotModulesPage>());
    HostPage(L"Auto Execute", std::make_unique<AutoExecutePage>());
    // Hosted last, with a reference to the settings page so it can apply the memory boundary moved
    // on that page.
    HostPage(L"Maintenance", std::make_unique<MaintenancePage>(*settingsPage()));
}
