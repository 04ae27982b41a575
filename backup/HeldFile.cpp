#include "backup/HeldFile.h"

#ifdef _WIN32
#include <windows.h>

#include "backup/WidePath.h"
#endif

HeldFile::HeldFile(const char* path)
{
    if (path == nullptr)
        return;
#ifdef _WIN32
    // The C runtime opens files for reading with writers allowed. A second
    // handle that allows only readers refuses every writer while it is open
    // (and cannot be had while one already writes); the stream reads beside it.
    HANDLE guard = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (guard == INVALID_HANDLE_VALUE)
        return;
    writersShutOut_ = guard;
#endif
    file_.reset(std::fopen(path, "rb"));
    // Every transfer is one large block: the stream's own buffer would only
    // add a copy of each.
    if (file_)
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
}

HeldFile::~HeldFile()
{
    file_.reset();
#ifdef _WIN32
    if (writersShutOut_ != nullptr)
        CloseHandle(static_cast<HANDLE>(writersShutOut_));
#endif
}
