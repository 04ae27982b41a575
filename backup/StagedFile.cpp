#include "backup/StagedFile.h"

#ifdef _WIN32
#include <windows.h>

#include "backup/WidePath.h"
#endif

namespace {

enum class Replaced {
    Yes,
    No,
    // The old file is gone and the new one could not take its name: the
    // complete new one is the only copy left, under the temporary name.
    OnlyTemporaryLeft,
};

#ifdef _WIN32
// The C runtime of Windows CE has no rename or remove, and MoveFile never
// replaces a file: the old one is deleted first. That leaves a short gap
// without a file at the target, but only once the new one is complete on
// disk under the temporary name.
Replaced Replace(const std::string& from, const std::string& to)
{
    const std::wstring source = WidePath(from), target = WidePath(to);
    if (MoveFileW(source.c_str(), target.c_str()))
        return Replaced::Yes;
    if (!DeleteFileW(target.c_str()))
        return Replaced::No;
    return MoveFileW(source.c_str(), target.c_str()) ? Replaced::Yes : Replaced::OnlyTemporaryLeft;
}

void Remove(const std::string& path) { DeleteFileW(WidePath(path).c_str()); }
#else
Replaced Replace(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? Replaced::Yes : Replaced::No;
}

void Remove(const std::string& path) { std::remove(path.c_str()); }
#endif

}  // namespace

StagedFile::StagedFile(const char* target) : valid_(target != nullptr && *target != '\0')
{
    if (valid_) {
        target_ = target;
        temporary_ = target_ + ".tmp";
    }
}

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Open()
{
    if (!valid_)
        return false;
    file_ = std::fopen(temporary_.c_str(), "wb");
    return file_ != nullptr;
}

StagedFile::Commit StagedFile::Finish()
{
    std::FILE* file = file_;
    file_ = nullptr;
    if (file == nullptr || std::fclose(file) != 0) {
        Remove(temporary_);
        return Commit::CloseFailed;
    }
    switch (Replace(temporary_, target_)) {
    case Replaced::Yes:
        return Commit::Done;
    case Replaced::No:
        Remove(temporary_);
        return Commit::ReplaceFailed;
    case Replaced::OnlyTemporaryLeft:
        break;
    }
    return Commit::ReplaceFailed;
}

void StagedFile::Discard()
{
    if (file_ == nullptr)
        return;
    std::fclose(file_);
    file_ = nullptr;
    Remove(temporary_);
}
