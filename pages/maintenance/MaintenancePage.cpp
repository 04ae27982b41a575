#include "pages/maintenance/MaintenancePage.h"

#include <iterator>

#include "resources/resource.h"

namespace {

using Carrier = MaintenancePage::Carrier;

constexpr MaintenancePage::Relay kRelays[] = {
    {IDC_MAINT_DUMP_REGISTRY, Carrier::SettingsPage, IDC_SETTINGS_DUMP_REGISTRY},
    {IDC_MAINT_RESTORE_REGISTRY, Carrier::SettingsPage, IDC_SETTINGS_RESTORE_REGISTRY},
    {IDC_MAINT_CONFIRM_REGISTRY, Carrier::HostWindow, IDC_GS_CONFIRM_REGISTRY},
    {IDC_MAINT_RECOVER_FACTORY, Carrier::SettingsPage, IDC_SETTINGS_RECOVER_FACTORY},
    {IDC_MAINT_REGISTER_ACTIVEX, Carrier::SettingsPage, IDC_SETTINGS_REGISTER_ACTIVEX},
    {IDC_MAINT_BACKUP_ALL, Carrier::SettingsPage, IDC_SETTINGS_BACKUP_ALL},
    {IDC_MAINT_RESTORE_ALL, Carrier::SettingsPage, IDC_SETTINGS_RESTORE_ALL},
    {IDC_MAINT_TOUCH_RS232, Carrier::SettingsPage, IDC_SETTINGS_TOUCH_RS232},
    {IDC_MAINT_TOUCH_USB, Carrier::SettingsPage, IDC_SETTINGS_TOUCH_USB},
    // Confirm Settings is what applies the division the slider was moved to.
    {IDC_MAINT_APPLY_MEMORY, Carrier::SettingsPage, IDC_SETTINGS_CONFIRM},
};

}  // namespace

MaintenancePage::MaintenancePage(const fw::Dialog& settingsPage)
    : fw::Dialog(IDD_MAINTENANCE), settingsPage_(settingsPage)
{
}

bool MaintenancePage::OnInitDialog()
{
    ShowBackupPath();
    return true;
}

// Every button does the same thing with its own row of the table.
const fw::MessageMap& MaintenancePage::Messages() const
{
    static const fw::MessageMap map = [] {
        fw::MessageMap routes;
        for (const Relay& relay : kRelays)
            routes.push_back(fw::OnCommand(relay.button, BN_CLICKED, &MaintenancePage::Send, relay));
        return routes;
    }();
    return map;
}

// The click arrives as if from the hidden control itself, sent, not
// posted, so the command has ended (and its boxes are answered) when the
// button comes back up.
void MaintenancePage::Send(const Relay& relay)
{
    const HWND carrier = relay.carrier == Carrier::SettingsPage ? settingsPage_.hwnd() : GetParent(hwnd());
    SendMessageW(carrier, WM_COMMAND, MAKEWPARAM(relay.command, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(carrier, relay.command)));
    // Restore All puts the chosen file into the settings page's field.
    ShowBackupPath();
}

void MaintenancePage::ShowBackupPath() const
{
    SetItemText(IDC_MAINT_BACKUP_PATH, settingsPage_.ItemText(IDC_SETTINGS_BACKUP_PATH));
}
