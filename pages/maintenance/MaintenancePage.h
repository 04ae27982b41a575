#pragma once

#include <windows.h>

#include <string>

#include "flash/Progress.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "resources/resource.h"

// The service technician's page: one button for each command that the
// system settings page and the General Setting window carry on controls that
// nobody can see. A button sends the command its hidden control would send,
// so each behaviour keeps one implementation, in the page or window that
// owns it. While a backup command runs, the page shows its phase and percent.
// Compare with Backup is its own: it tells what a Restore All of the backup
// in the path field would change, changing nothing.
class MaintenancePage : public fw::Dialog, private ProgressObserver {
public:
    // What the page asks of the window that hosts it, as a WM_NOTIFY code
    // from IDD_MAINTENANCE: the window's own Confirm Registry, with its
    // questions.
    static constexpr UINT kConfirmRegistryRequest = 0x8001;

    // settingsPage receives the settings commands; Confirm Registry goes to
    // the window hosting this page.
    explicit MaintenancePage(const fw::Dialog& settingsPage);

    // Which command a button stands for, and who carries it.
    enum class Carrier { SettingsPage, HostWindow };
    struct Relay {
        int button;
        Carrier carrier;
        int command;  // the settings page's control; unused for the host
    };

private:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;

    void Send(Relay relay);
    void OnCompare();
    void Report(ProgressPhase phase, unsigned percent) override;
    void ShowBackupPath() const;

    const fw::Dialog& settingsPage_;
    fw::StaticText status_{*this, IDC_MAINT_STATUS};
    fw::ProgressBar progress_{*this, IDC_MAINT_PROGRESS};
    std::wstring working_;  // the name of the command at work, for the status line
};
