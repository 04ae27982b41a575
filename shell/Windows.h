#pragma once

#include "shell/GeneralSettingWindow.h"
#include "shell/SystemConfigurationWindow.h"

// The two configuration windows, one each for the whole run. The launcher
// and the pages' Home commands reach them by name.
extern GeneralSettingWindow theGeneralSettingWindow;
extern SystemConfigurationWindow theSystemConfigurationWindow;
