#pragma once

#include "framework/Dialog.h"

// What the controller is: slot modules, serial number, versions, MAC
// addresses; all read once, when the page is created.
class PlatformInfoPage : public fw::Dialog {
public:
    PlatformInfoPage();
};
