#pragma once

#include <cstdio>
#include <string>

// A file written beside its target under a temporary name and put in the
// target's place only once it is whole and closed: a backup that fails
// halfway (full disk, flash read error) leaves the previous good backup as
// it was. A staged file that is never committed is removed.
class StagedFile {
public:
    enum class Commit { Done, CloseFailed, ReplaceFailed };

    explicit StagedFile(const char* target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Opens the temporary file for writing, truncated; false when it cannot be.
    bool Open();
    std::FILE* get() const { return file_; }

    // Closes the file (writing out what is buffered) and moves it over the
    // target, under whose name ".tmp" added it was written. A file that
    // fails to close, or cannot take the target's place, is removed; only
    // when the old target is already gone is the complete new file kept
    // under the temporary name, as the one copy left.
    Commit Finish();

private:
    void Discard();

    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool valid_ = false;
};
