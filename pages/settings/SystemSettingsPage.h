#pragma once

#include "framework/Dialog.h"

// The controller's local settings: frame buffer depth, memory division,
// default registry set and language.
class SystemSettingsPage : public fw::Dialog {
public:
    SystemSettingsPage();
};
