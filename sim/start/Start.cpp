// Starts one program of the simulated controller and notes how it ended.
//
//   kv7700-start.exe PROGRAM [ARGS]      (KV7700_EXIT_NOTE names the note)
//
// Under Wine a program ended from outside (another program's restart, its
// Wine session stopped under it) reports 0 to the shell that started it, the
// same as a program that succeeded. A program's exit code as the system keeps
// it does not lie: this starter waits for the program, writes that code into
// the note and ends with it. No note means the starter was ended itself,
// with its program: the program did not finish.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr wchar_t kNoteVariable[] = L"KV7700_EXIT_NOTE";
// The starter's own failures, apart from any code a program gives.
constexpr int kCannotStart = 127;

// The command line after the starter's own name, exactly as it was given:
// the program reads its arguments as if the shell had started it.
const wchar_t* AfterFirstArgument(const wchar_t* line)
{
    // A program's name is quoted whole or not at all; backslashes are not
    // escapes in it.
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"')
            ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

bool WriteNote(const std::wstring& path, DWORD code)
{
    FILE* note = _wfopen(path.c_str(), L"wb");
    if (note == nullptr)
        return false;
    const bool written = std::fprintf(note, "%lu\n", static_cast<unsigned long>(code)) > 0;
    return std::fclose(note) == 0 && written;
}

}  // namespace

int wmain()
{
    wchar_t notePath[MAX_PATH]{};
    const DWORD length = GetEnvironmentVariableW(kNoteVariable, notePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        std::fputs("kv7700-start: KV7700_EXIT_NOTE names no note\n", stderr);
        return kCannotStart;
    }
    // A program started by this one (a command run from a batch) is no
    // starter's business.
    SetEnvironmentVariableW(kNoteVariable, nullptr);

    std::wstring command = AfterFirstArgument(GetCommandLineW());
    if (command.empty()) {
        std::fputs("usage: kv7700-start.exe PROGRAM [ARGS]\n", stderr);
        return kCannotStart;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "kv7700-start: cannot start %ls (error %lu)\n", command.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return kCannotStart;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!WriteNote(notePath, code)) {
        std::fprintf(stderr, "kv7700-start: cannot write the note %ls\n", notePath);
        return kCannotStart;
    }
    return static_cast<int>(code);
}
