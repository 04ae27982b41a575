#include "ce/FileSystem.h"

#include <string>

#include "ce/Owner.h"

namespace ce {

bool FindPath(std::wstring_view path, DWORD* error)
{
    // A pattern would find whatever matches it, not the path itself.
    if (path.find_first_of(L"*?") != std::wstring_view::npos) {
        if (error != nullptr)
            *error = ERROR_INVALID_NAME;
        return false;
    }
    const std::wstring terminated(path);
    WIN32_FIND_DATAW data{};
    const Search search(FindFirstFileW(terminated.c_str(), &data));
    // Taken at once: nothing else may run between the search and the code.
    const DWORD lastError = GetLastError();
    if (!search && error != nullptr)
        *error = lastError;
    return search.valid();
}

}  // namespace ce
