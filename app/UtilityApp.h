#pragma once

#include "framework/Application.h"

// Runs the launcher as the program's main window; the program ends when
// the launcher closes.
class UtilityApp : public fw::Application {
public:
    UtilityApp();
    bool InitInstance() override;
};
