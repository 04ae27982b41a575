#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string_view>

#include "ce/Owner.h"

namespace ce {

// Starts a program suspended, then lets it run; the caller does not wait.
// False when CreateProcess failed.
bool StartProgram(std::wstring_view application);

// Opens a file with its default action through the shell (no verb) and
// waits, without a limit, until the started process ends. Nothing started
// means nothing to wait for.
void OpenAndWait(std::wstring_view file);

// The shell's execute call. Tests put an observer in its place to see the
// requests the program makes.
class Shell {
public:
    virtual ~Shell() = default;
    virtual BOOL Execute(SHELLEXECUTEINFOW& request) = 0;
};

void UseShell(Shell* shell);  // null: the system's shell

}  // namespace ce
