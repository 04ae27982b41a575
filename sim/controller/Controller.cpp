#include "sim/controller/Controller.h"

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kv7700 {

std::optional<ControllerFolder> FolderFromEnvironment()
{
    const char* home = std::getenv("KV7700_HOME");
    if (home == nullptr || *home == '\0')
        return std::nullopt;
    return ControllerFolder{home};
}

std::string HostPath(const std::filesystem::path& file)
{
#ifdef _WIN32
    // Wine's own export; on Windows there is no other name to give. Wine
    // declares it CDECL, which is __cdecl (MinGW's headers leave CDECL empty).
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix != nullptr) {
        if (char* unix = toUnix(file.c_str())) {
            std::string path(unix);
            HeapFree(GetProcessHeap(), 0, unix);
            return path;
        }
    }
#endif
    return file.string();
}

std::optional<unsigned long> ReadNumber(const std::filesystem::path& file)
{
    std::ifstream in(file);
    unsigned long value = 0;
    if (!(in >> value))
        return std::nullopt;
    return value;
}

bool WriteNumber(const std::filesystem::path& file, unsigned long value)
{
    // Written beside and renamed, so a reader never sees half a number.
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!(out << value << '\n'))
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return !error;
}

}  // namespace kv7700
