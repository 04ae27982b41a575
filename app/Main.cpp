/*
 * A command line naming a verb runs that service command alone and returns its exit code; any
 * other line starts the windowed application, which keeps the line to look for /service.
 */
#include <windows.h>

#include "app/CommandLine.h"
#include "app/ServiceCommand.h"
#include "app/UtilityApp.h"
#include "framework/Application.h"

UtilityApp theApp;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    const std::wstring_view line = commandLine != nullptr ? commandLine : L"";
    // A verb runs its operation alone, without the windows.
    if (const CommandLine command = ParseCommandLine(line); command.verb != Verb::None)
        return RunServiceCommand(command);
    theApp.UseCommandLine(line);
    return fw::RunApplication();
}
