#include "backup/StagedFile.h"

namespace {

bool Replace(const char* from, const char* to)
{
    if (std::rename(from, to) == 0)
        return true;
#ifdef _WIN32
    // Windows' rename never replaces an existing file. Removing the old one
    // first opens a short gap without a file at the target, but only once
    // the new one is complete on disk under the temporary name.
    if (std::remove(to) == 0 && std::rename(from, to) == 0)
        return true;
#endif
    return false;
}

}  // namespace

StagedFile::StagedFile(const char* target) : valid_(target != nullptr && *target != '\0')
{
    if (valid_) {
        target_ = target;
        temporary_ = TemporaryName(target);
    }
}

StagedFile::~StagedFile() { Discard(); }

std::string StagedFile::TemporaryName(const char* target) { return std::string(target) + ".tmp"; }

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
        std::remove(temporary_.c_str());
        return Commit::CloseFailed;
    }
    if (!Replace(temporary_.c_str(), target_.c_str())) {
        std::remove(temporary_.c_str());
        return Commit::ReplaceFailed;
    }
    return Commit::Done;
}

void StagedFile::Discard()
{
    if (file_ == nullptr)
        return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(temporary_.c_str());
}
