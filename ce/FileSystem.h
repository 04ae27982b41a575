#pragma once

#include <windows.h>

#include <string_view>

namespace ce {

// Whether a search of the file system finds `path` itself, file or folder
// (a path with wildcards finds nothing: it names no one entry).
// When it finds nothing, `error` (if given) receives the system's last
// error code, which callers show to the user.
[[nodiscard]] bool FindPath(std::wstring_view path, DWORD* error = nullptr);

}  // namespace ce
