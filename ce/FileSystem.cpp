#include "ce/FileSystem.h"

#include <string>

namespace ce {

namespace {

// A search handle is closed with FindClose, not CloseHandle.
class SearchHandle {
public:
    explicit SearchHandle(HANDLE h) : h_(h) {}
    ~SearchHandle()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            FindClose(h_);
    }
    SearchHandle(const SearchHandle&) = delete;
    SearchHandle& operator=(const SearchHandle&) = delete;

    bool found() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

}  // namespace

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
    const SearchHandle search(FindFirstFileW(terminated.c_str(), &data));
    // Taken at once: nothing else may run between the search and the code.
    const DWORD lastError = GetLastError();
    if (!search.found() && error != nullptr)
        *error = lastError;
    return search.found();
}

}  // namespace ce
