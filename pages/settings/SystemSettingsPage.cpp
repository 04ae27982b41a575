#include "pages/settings/SystemSettingsPage.h"

#include "resources/resource.h"

SystemSettingsPage::SystemSettingsPage() : fw::Dialog(IDD_SYSTEM_SETTINGS) {}
