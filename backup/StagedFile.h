#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// A file written beside its target under a temporary name and put in the
// target's place only once it is whole and closed: a backup that fails
// halfway (full disk, flash read error) leaves the previous good backup as
// it was. A staged file that is never committed is removed.
class StagedFile {
public:
    enum class Commit {
        Done,
        CloseFailed,
        ReplaceFailed,
        // The new file could not take the target's name, and the earlier one
        // could not have it back: both are kept, the new one under the
        // temporary name and the earlier one under the aside name.
        KeptApart,
    };

    explicit StagedFile(const char* target);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Opens the temporary file for writing, truncated; false when it cannot be.
    bool Open();
    std::FILE* get() const { return file_; }

    // Closes the file (writing out what is buffered) and puts it in the
    // target's place, under whose name ".tmp" added it was written. Where
    // the move cannot replace a file, the earlier target is first renamed
    // aside (".old" added) and given its name back if the new file cannot
    // take it, so it is never removed before the new one has its name. A
    // file that fails to close, or cannot take the target's place, is
    // removed, except in the one case that leaves both apart (KeptApart).
    Commit Finish();

    // Tells the user where the two copies are after KeptApart: `lead` starts
    // the text ("ERROR: The new backup"), which goes on naming the files.
    std::string DescribeKeptApart(std::string_view lead) const;

private:
    void Discard();

    std::string target_;
    std::string temporary_;
    std::string aside_;
    std::FILE* file_ = nullptr;
    bool valid_ = false;
};
