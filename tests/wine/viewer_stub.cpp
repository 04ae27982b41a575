// Stands in for a program the pages start: leaves "<its own path>.ran"
// beside itself, so a test sees that it really ran, then ends.
#include <windows.h>

#include <string>

int main()
{
    wchar_t self[MAX_PATH]{};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring mark = std::wstring(self) + L".ran";
    HANDLE file = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return 0;
}
