#pragma once

#include "shell/ConfigurationWindow.h"

class SystemSettingsPage;

// Hosts the system settings page under the tab "General Setting", and
// carries the Confirm Registry command that saves the registry for good.
// In service mode it also hosts, under tabs of their own, the pages that a
// technician needs and the Maintenance page that reaches the hidden
// commands.
class GeneralSettingWindow : public ConfigurationWindow {
public:
    GeneralSettingWindow();
    SystemSettingsPage* settingsPage() const;

    // Takes effect when the window is created.
    void EnableServiceMode() { serviceMode_ = true; }

private:
    bool OnInitDialog() override;
    std::unique_ptr<fw::Dialog> NewPage() override;
    const fw::MessageMap& Messages() const override;

    void OnHome();
    void OnConfirmRegistry();
    LRESULT OnConfirmRegistryRequest(NMHDR&);

    void HostServicePages();

    bool serviceMode_ = false;
};
