/*
 * Gives the backup routines one replaceable file-system object. A built-in store over the
 * platform's own calls is used until another one is installed, and installing null brings it back.
 * On Windows it goes through wide paths and the Win32 file calls; elsewhere it uses statvfs, stat
 * and access with the C library's rename and remove. Free space is asked of the folder that holds
 * the path, so it can be found before the file exists.
 */
#include "backup/FileStore.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include "backup/WidePath.h"
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

// The folder part of a path, separator included; empty for a bare name.
std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of("\\/");
    // Keeping the separator means "/x.bak" gives "/" and "C:\b\x.bak" gives "C:\b\", never an
    // empty folder for a file at a root.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

#ifdef _WIN32
// The C runtime of Windows CE has no rename or remove; its MoveFile never
// replaces a file.
class DeviceFileStore final : public FileStore {
public:
    std::optional<std::uint64_t> FreeBytes(const std::string& path) override
    {
        const std::string folder = FolderOf(path);
        const std::wstring wide = WidePath(folder);
        ULARGE_INTEGER available{};
        // A bare name passes null, which makes the call answer for the current disk.
        if (!GetDiskFreeSpaceExW(folder.empty() ? nullptr : wide.c_str(), &available, nullptr, nullptr))
            return std::nullopt;
        return available.QuadPart;
    }
    bool Move(const std::string& from, const std::string& to) override
    {
        return MoveFileW(WidePath(from).c_str(), WidePath(to).c_str()) != FALSE;
    }
    bool Remove(const std::string& path) override { return DeleteFileW(WidePath(path).c_str()) != FALSE; }
    bool IsReplaceableFile(const std::string& path) override
    {
        const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    }
};
#else
class DeviceFileStore final : public FileStore {
public:
    std::optional<std::uint64_t> FreeBytes(const std::string& path) override
    {
        const std::string folder = FolderOf(path);
        struct statvfs volume {};
        // A bare name lives in the current directory, so its volume is looked up through ".".
        if (statvfs(folder.empty() ? "." : folder.c_str(), &volume) != 0)
            return std::nullopt;
        // Free blocks available to unprivileged users, times the fragment size, give the bytes the
        // program may write; the widening to 64 bits comes before the multiplication, so a large
        // volume does not overflow the fields' own type.
        return std::uint64_t{volume.f_bavail} * volume.f_frsize;
    }
    bool Move(const std::string& from, const std::string& to) override
    {
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
    bool Remove(const std::string& path) override { return std::remove(path.c_str()) == 0; }
    bool IsReplaceableFile(const std::string& path) override
    {
        struct stat status {};
        // Only an existing regular file that the process may write counts, so folders, devices and
        // read-only files are refused.
        return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), W_OK) == 0;
    }
};
#endif

DeviceFileStore deviceStore;
FileStore* current = &deviceStore;

}  // namespace

// Null puts the built-in store back, so TheFileStore always has an object to hand out.
void UseFileStore(FileStore* store) { current = store != nullptr ? store : &deviceStore; }

FileStore& TheFileStore() { return *current; }
