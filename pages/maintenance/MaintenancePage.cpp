#include "pages/maintenance/MaintenancePage.h"

#include "backup/BackupMessages.h"
#include "ce/Path.h"
#include "ce/Text.h"
#include "framework/ExclusiveWork.h"
#include "framework/Services.h"
#include "pages/FlashBusy.h"
#include "service/Operations.h"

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
constexpr wchar_t kCompareCaption[] = L"Compare with Backup";
// The 8-bit path buffer of the file a Restore All would read, terminator
// included: what it could not restore is not worth comparing.
constexpr std::size_t kRestorePathBytes = 100;

// A duration of the chips' own time, as a technician plans with it.
std::wstring ChipTime(std::uint64_t microseconds)
{
    const std::uint64_t seconds = (microseconds + 500'000) / 1'000'000;
    if (seconds < 120)
        return ce::Format(L"%.1f seconds", static_cast<double>(microseconds) / 1e6);
    return ce::Format(L"%u minutes %u seconds", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
}

std::wstring DescribeComparison(const service::Result& found)
{
    switch (found.end) {
    case RoutineEnd::FileRefused:
        return L"This backup file is missing, incomplete or fails its CheckSUM test: Restore All would refuse it.";
    case RoutineEnd::FileUnreadable:
        return L"This backup file passed its CheckSUM test but could not be read through again.";
    case RoutineEnd::Done:
        break;
    default:
        return L"The flash memory could not be read for the comparison.";
    }
    const BlockTally& differing = found.blocks;
    if (!differing.AnyBlock())
        return L"The flash holds this backup: no block differs, and a Restore All of it would change nothing.";
    return ce::Format(
        L"Blocks that differ from the backup: %u in the OS image region and %u in the registry hive region.\n"
        L"A Restore All of it would erase %u blocks and take about %ls of flash time.",
        static_cast<unsigned>(differing.osImageBlocks), static_cast<unsigned>(differing.registryBlocks),
        static_cast<unsigned>(differing.blockErases), ChipTime(differing.chipMicroseconds).c_str());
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
        routes.push_back(fw::OnClick(IDC_MAINT_COMPARE, &MaintenancePage::OnCompare));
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

// Reads the backup in the path field against the flash, changing nothing,
// so a technician knows before a Restore All what it would change and how
// long it would take.
void MaintenancePage::OnCompare()
{
    const std::wstring path = ItemText(IDC_MAINT_BACKUP_PATH);
    char narrow[kRestorePathBytes]{};
    if (!ce::IsEightBit(path) || !ce::ToNarrowPath(path, narrow, sizeof narrow)) {
        fw::ShowMessage(hwnd(),
                        L"The path of the backup file must have at most 99 characters, all of them Western "
                        L"European.",
                        kCompareCaption, MB_OK | MB_ICONSTOP);
        return;
    }
    working_ = kCompareCaption;
    status_.SetText(L"");
    progress_.SetPosition(0);
    service::Result found;
    {
        const fw::ExclusiveWork alone;
        fw::WaitCursor wait;
        found = service::CompareWithBackup(narrow, this);
    }
    if (found.outcome == service::Outcome::Busy) {
        ShowFlashBusy();
        return;
    }
    fw::ShowMessage(hwnd(), DescribeComparison(found), kCompareCaption,
                    MB_OK | (found.Done() ? MB_ICONINFORMATION : MB_ICONSTOP));
}

// Reports come between the steps of the work; the window paints and the
// bar moves in the messages pumped here, while every command stays shut out.
void MaintenancePage::Report(ProgressPhase phase, unsigned percent)
{
    status_.SetText(ce::Format(L"%ls: %ls %u%%", working_.c_str(), service::PhaseName(phase), percent));
    progress_.SetPosition(static_cast<int>(percent));
    fw::PumpWaitingMessages();
}

void MaintenancePage::ShowBackupPath() const
{
    SetItemText(IDC_MAINT_BACKUP_PATH, settingsPage_.ItemText(IDC_SETTINGS_BACKUP_PATH));
}
