#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the backup routines ask of the file system beyond reading and writing
// a file: how much room a volume has, and moving and removing whole files.
// The device's file system is used unless another is installed; tests install
// one that runs out of room or refuses a chosen move.
class FileStore {
public:
    virtual ~FileStore() = default;
    // Bytes the program may still write on the volume that holds `path`;
    // nothing when that cannot be found out (no such folder, no volume).
    virtual std::optional<std::uint64_t> FreeBytes(const std::string& path) = 0;
    // Gives `from` the name `to`. Where the system's move never replaces a
    // file (Windows CE's MoveFile), a move onto an existing file fails.
    virtual bool Move(const std::string& from, const std::string& to) = 0;
    virtual bool Remove(const std::string& path) = 0;
    // A file that a new one may take the place of: not a folder, not
    // read-only.
    virtual bool IsReplaceableFile(const std::string& path) = 0;

protected:
    FileStore() = default;
    FileStore(const FileStore&) = default;
    FileStore& operator=(const FileStore&) = default;
};

// Null puts the device's file system back.
void UseFileStore(FileStore* store);
FileStore& TheFileStore();
