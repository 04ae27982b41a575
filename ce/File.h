#pragma once

#include <windows.h>

#include <cstddef>

#include "ce/Process.h"

namespace ce {

// A file opened for reading that nobody may write while it is open: what a
// caller has checked is what it reads later.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;

    // The path is an 8-bit one (each byte one character), as the file
    // routines take them.
    static ReadOnlyFile Open(const char* path);

    explicit operator bool() const { return handle_.valid(); }
    // Up to `size` bytes; fewer only at the end of the file or when reading
    // failed (Failed() tells which).
    std::size_t Read(void* buffer, std::size_t size);
    bool Rewind();
    bool Failed() const { return failed_; }
    void Close() { handle_.Close(); }

private:
    Handle handle_;
    bool failed_ = false;
};

}  // namespace ce
