#include "ce/File.h"

#include <algorithm>
#include <string>

#include "ce/Text.h"

namespace ce {

ReadOnlyFile ReadOnlyFile::Open(const char* path)
{
    const std::wstring wide = Widen(path);
    ReadOnlyFile file;
    // Sharing for reading only: a writer that comes later is refused, and a
    // file that someone is writing now cannot be opened.
    file.handle_ = Handle(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    return file;
}

std::size_t ReadOnlyFile::Read(void* buffer, std::size_t size)
{
    auto* at = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < size && handle_.valid() && !failed_) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - total, 0x40000000));
        DWORD got = 0;
        if (!ReadFile(handle_.get(), at + total, wanted, &got, nullptr)) {
            failed_ = true;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

bool ReadOnlyFile::Rewind()
{
    if (!handle_.valid() || SetFilePointer(handle_.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    failed_ = false;
    return true;
}

}  // namespace ce
