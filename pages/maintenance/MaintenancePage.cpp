#include "pages/maintenance/MaintenancePage.h"

#include <cwchar>
#include <iterator>

#include "backup/BackupMessages.h"
#include "framework/Services.h"

namespace {

using Carrier = MaintenancePage::Carrier;

constexpr MaintenancePage::Relay kRelays[] = {
    {IDC_MAINT_DUMP_REGISTRY, Carrier::SettingsPage, IDC_SETTINGS_DUMP_REGISTRY},
    {IDC_MAINT_RESTORE_REGISTRY, Carrier::SettingsPage, IDC_SETTINGS_RESTORE_REGISTRY},
    {IDC_MAINT_CONFIRM_REGISTRY, Carrier::HostWindow, 0},
    {IDC_MAINT_RECOVER_FACTORY, Carrier::SettingsPage, IDC_SETTINGS_RECOVER_FACTORY},
    {IDC_MAINT_REGISTER_ACTIVEX, Carrier::SettingsPage, IDC_SETTINGS_REGISTER_ACTIVEX},
    {IDC_MAINT_BACKUP_ALL, Carrier::SettingsPage, IDC_SETTINGS_BACKUP_ALL},
    {IDC_MAINT_RESTORE_ALL, Carrier::SettingsPage, IDC_SETTINGS_RESTORE_ALL},
    {IDC_MAINT_TOUCH_RS232, Carrier::SettingsPage, IDC_SETTINGS_TOUCH_RS232},
    {IDC_MAINT_TOUCH_USB, Carrier::SettingsPage, IDC_SETTINGS_TOUCH_USB},
    // Confirm Settings is what applies the division the slider was moved to.
    {IDC_MAINT_APPLY_MEMORY, Carrier::SettingsPage, IDC_SETTINGS_CONFIRM},
};

constexpr int kPercentMax = 100;

const wchar_t* PhaseName(ProgressPhase phase)
{
    switch (phase) {
    case ProgressPhase::Test: return L"testing the file";
    case ProgressPhase::Read: return L"reading the flash";
    case ProgressPhase::Compare: return L"comparing";
    case ProgressPhase::Erase: return L"erasing";
    case ProgressPhase::Program: return L"programming";
    case ProgressPhase::Write: return L"writing";
    }
    return L"";
}

}  // namespace

MaintenancePage::MaintenancePage(const fw::Dialog& settingsPage)
    : fw::Dialog(IDD_MAINTENANCE), settingsPage_(settingsPage)
{
}

bool MaintenancePage::OnInitDialog()
{
    progress_.SetRange(0, kPercentMax);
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
// button comes back up. Meanwhile the command's progress comes here.
void MaintenancePage::Send(Relay relay)
{
    working_ = ItemText(relay.button);
    status_.SetText(L"");
    progress_.SetPosition(0);
    const ScopedBackupProgress shown(this);
    if (relay.carrier == Carrier::HostWindow) {
        NMHDR request{hwnd(), static_cast<UINT_PTR>(IDD_MAINTENANCE), kConfirmRegistryRequest};
        SendMessageW(GetParent(hwnd()), WM_NOTIFY, request.idFrom, reinterpret_cast<LPARAM>(&request));
    } else {
        const HWND carrier = settingsPage_.hwnd();
        SendMessageW(carrier, WM_COMMAND, MAKEWPARAM(relay.command, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(carrier, relay.command)));
    }
    // Restore All puts the chosen file into the settings page's field.
    ShowBackupPath();
}

// Reports come between the steps of the work; the window paints and the
// bar moves in the messages pumped here, while every command stays shut out.
void MaintenancePage::Report(ProgressPhase phase, unsigned percent)
{
    wchar_t line[100];
    swprintf(line, std::size(line), L"%ls: %ls %u%%", working_.c_str(), PhaseName(phase), percent);
    status_.SetText(line);
    progress_.SetPosition(static_cast<int>(percent));
    fw::PumpWaitingMessages();
}

void MaintenancePage::ShowBackupPath() const
{
    SetItemText(IDC_MAINT_BACKUP_PATH, settingsPage_.ItemText(IDC_SETTINGS_BACKUP_PATH));
}
