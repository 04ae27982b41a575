#pragma once

#include <cstdio>

#include "backup/FileOwner.h"

// A file read from start to end more than once (a CheckSUM test pass, then
// the programming pass), held for its whole use so that no other program
// can write to it in between: the bytes that passed the test are the bytes
// programmed. Where the system has no way to shut writers out (the host
// build), it is a plain read-only file.
class HeldFile {
public:
    explicit HeldFile(const char* path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // False when the file cannot be opened, or another program has it open
    // for writing.
    explicit operator bool() const { return static_cast<bool>(file_); }
    std::FILE* get() const { return file_.get(); }

private:
#ifdef _WIN32
    void* writersShutOut_ = nullptr;  // a handle that shares reading only
#endif
    File file_;
};
