#pragma once

#include <windows.h>

namespace fw {

// The one application object of the process. The entry point hands control
// to it; what the program does lives in InitInstance.
class Application {
public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // True starts a message loop that runs until WM_QUIT; false ends the
    // program as soon as InitInstance returns.
    virtual bool InitInstance() = 0;
};

// The common controls' window classes the templates use, registered once
// before the first dialog is made.
void RegisterControlClasses();

// The body of wWinMain: registers the common controls and runs the
// application object. Returns the process's exit code.
int RunApplication();

}  // namespace fw
