#pragma once

#include "shell/ConfigurationWindow.h"

class SystemSettingsPage;

// Hosts the system settings page under the one tab "General Setting", and
// carries the Confirm Registry command that saves the registry for good.
class GeneralSettingWindow : public ConfigurationWindow {
public:
    GeneralSettingWindow();
    SystemSettingsPage* settingsPage() const;

private:
    std::unique_ptr<fw::Dialog> NewPage() override;
    const fw::MessageMap& Messages() const override;

    void OnHome();
    void OnConfirmRegistry();
    LRESULT OnTabChanged(NMHDR&);
};
