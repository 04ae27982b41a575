#pragma once

#include <string>
#include <string_view>

#include "framework/Application.h"

// Runs the launcher as the program's main window; the program ends when
// the launcher closes.
class UtilityApp : public fw::Application {
public:
    UtilityApp();
    // The process's arguments; "/service" opens every page to a technician.
    void UseCommandLine(std::wstring_view commandLine) { commandLine_ = commandLine; }
    bool InitInstance() override;

private:
    std::wstring commandLine_;
};
