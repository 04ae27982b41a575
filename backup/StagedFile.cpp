#include "backup/StagedFile.h"

#include "backup/FileStore.h"

StagedFile::StagedFile(const char* target) : valid_(target != nullptr && *target != '\0')
{
    if (valid_) {
        target_ = target;
        temporary_ = target_ + ".tmp";
        aside_ = target_ + ".old";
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
    FileStore& store = TheFileStore();
    std::FILE* file = file_;
    file_ = nullptr;
    if (file == nullptr || std::fclose(file) != 0) {
        store.Remove(temporary_);
        return Commit::CloseFailed;
    }
    if (store.Move(temporary_, target_))
        return Commit::Done;
    // A folder or a read-only file in the target's place is not the user's
    // earlier backup to move aside: the target cannot be written.
    if (!store.IsReplaceableFile(target_)) {
        store.Remove(temporary_);
        return Commit::ReplaceFailed;
    }
    // An aside copy left by an earlier failure is older than the target.
    store.Remove(aside_);
    if (!store.Move(target_, aside_)) {
        store.Remove(temporary_);
        return Commit::ReplaceFailed;
    }
    if (store.Move(temporary_, target_)) {
        store.Remove(aside_);
        return Commit::Done;
    }
    if (store.Move(aside_, target_)) {
        store.Remove(temporary_);
        return Commit::ReplaceFailed;
    }
    return Commit::KeptApart;
}

std::string StagedFile::DescribeKeptApart(std::string_view lead) const
{
    std::string text(lead);
    text += " could not take the name " + target_ + ". It is kept as " + temporary_ + ", the earlier one as " +
            aside_ + ".";
    return text;
}

void StagedFile::Discard()
{
    if (file_ == nullptr)
        return;
    std::fclose(file_);
    file_ = nullptr;
    TheFileStore().Remove(temporary_);
}
