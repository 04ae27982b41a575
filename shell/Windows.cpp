/*
 * Defines the two window objects that the header declares extern.
 */
#include "shell/Windows.h"

GeneralSettingWindow theGeneralSettingWindow;
SystemConfigurationWindow theSystemConfigurationWindow;
