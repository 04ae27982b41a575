#include "pages/info/PlatformInfoPage.h"

#include "resources/resource.h"

PlatformInfoPage::PlatformInfoPage() : fw::Dialog(IDD_PLATFORM_INFO) {}
