#include "ce/Process.h"

#include <string>

namespace ce {

#if defined(__i386__) || defined(_M_IX86)
// The device's shell takes a request record of 60 bytes: on 32-bit x86 the
// desktop's is the same record, so a size that differs is a wrong header.
static_assert(sizeof(SHELLEXECUTEINFOW) == 60);
#endif

namespace {

class SystemShell final : public Shell {
public:
    BOOL Execute(SHELLEXECUTEINFOW& request) override { return ShellExecuteExW(&request); }
};

SystemShell systemShell;
Shell* currentShell = &systemShell;

}  // namespace

void UseShell(Shell* shell) { currentShell = shell ? shell : &systemShell; }

bool StartProgram(std::wstring_view application)
{
    std::wstring path(application);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &started))
        return false;
    Handle process(started.hProcess), thread(started.hThread);
    ResumeThread(thread.get());
    return true;
}

void OpenAndWait(std::wstring_view file)
{
    std::wstring path(file);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    // A file that cannot be opened is not reported: without NO_UI the shell
    // would put up its own error box and hold the caller until it is closed.
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    request.lpFile = path.c_str();
    request.nShow = SW_SHOW;
    currentShell->Execute(request);
    Handle process(request.hProcess);
    if (process.valid())
        WaitForSingleObject(process.get(), INFINITE);
}

}  // namespace ce
