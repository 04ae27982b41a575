#pragma once

#include "framework/Dialog.h"

// The service technician's page: one button for each command that the
// system settings page and the General Setting window carry on controls that
// nobody can see. A button sends the command its hidden control would send,
// so each behaviour keeps one implementation, in the page or window that
// owns it.
class MaintenancePage : public fw::Dialog {
public:
    // settingsPage receives the settings commands; the window commands go
    // to the window hosting this page.
    explicit MaintenancePage(const fw::Dialog& settingsPage);

    // Which command a button stands for, and who carries it.
    enum class Carrier { SettingsPage, HostWindow };
    struct Relay {
        int button;
        Carrier carrier;
        int command;
    };

private:
    bool OnInitDialog() override;
    const fw::MessageMap& Messages() const override;

    void Send(const Relay& relay);
    void ShowBackupPath() const;

    const fw::Dialog& settingsPage_;
};
