#pragma once

#include "shell/ConfigurationWindow.h"

class PlatformInfoPage;

// Hosts the platform information page under the one tab "System
// Configuration"; the page carries its own Home button.
class SystemConfigurationWindow : public ConfigurationWindow {
public:
    SystemConfigurationWindow();
    PlatformInfoPage* infoPage() const;

private:
    std::unique_ptr<fw::Dialog> NewPage() override;
};
