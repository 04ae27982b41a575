#include <windows.h>

#include "app/UtilityApp.h"
#include "framework/Application.h"

UtilityApp theApp;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return fw::RunApplication();
}
