#include <windows.h>

#include "app/UtilityApp.h"
#include "framework/Application.h"

UtilityApp theApp;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    theApp.UseCommandLine(commandLine != nullptr ? commandLine : L"");
    return fw::RunApplication();
}
