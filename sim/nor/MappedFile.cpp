/*
 * Owns a read-write memory mapping that holds a flash image, built on Windows or POSIX calls.
 * OpenImage maps a file of exactly the layout's size; when the file is new or empty, it is sized
 * and filled with the blank byte. Anonymous maps memory backed by no file and fills it the same
 * way. A move hands the handles over and empties the source, and release() frees them. Failures
 * throw std::system_error carrying the system's error code, or std::runtime_error when an existing
 * file has the wrong size.
 */
#include "sim/nor/MappedFile.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace norsim {

namespace {

// The messages name no file: the caller knows the name its reader uses.
[[noreturn]] void Fail(const std::string& what)
{
#ifdef _WIN32
    // The error code is read first, so nothing inside Fail can change it before it is used.
    const int code = static_cast<int>(GetLastError());
#else
    const int code = errno;
#endif
    throw std::system_error(code, std::system_category(), what);
}

// Returned rather than thrown, so the caller throws it; it reads, for example, "it holds 100
// bytes, the flash layout 4096".
std::runtime_error SizeMismatch(std::uint64_t holds, std::size_t wanted)
{
    return std::runtime_error("it holds " + std::to_string(holds) + " bytes, the flash layout " +
                              std::to_string(wanted));
}

} // namespace

// The assignment releases this object's handles, then takes the other's and leaves the other
// holding nothing.
MappedFile::MappedFile(MappedFile&& other) noexcept
{
    *this = std::move(other);
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    // Without this check, a self-move would release the handles it is about to keep.
    if (this != &other) {
        release();
#ifdef _WIN32
        file_ = std::exchange(other.file_, nullptr);
        mapping_ = std::exchange(other.mapping_, nullptr);
#else
        fd_ = std::exchange(other.fd_, -1);
#endif
        view_ = std::exchange(other.view_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    release();
}

#ifdef _WIN32

// The view is unmapped before its mapping and file are closed. The members are reset so that a
// second release, or the destructor after a move, frees nothing twice.
void MappedFile::release() noexcept
{
    if (view_)
        UnmapViewOfFile(view_);
    if (mapping_)
        CloseHandle(mapping_);
    if (file_)
        CloseHandle(file_);
    view_ = nullptr;
    mapping_ = nullptr;
    file_ = nullptr;
    size_ = 0;
}

MappedFile MappedFile::OpenImage(const std::filesystem::path& path, std::size_t size, std::uint8_t blank)
{
    MappedFile m;
    // Shared like a Linux mapping: a tool may look at the image while a
    // simulated controller runs on it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Fail("cannot open the file");
    // Handles are stored in `m` as soon as they exist, so a throw further on closes them when `m`
    // is destroyed.
    m.file_ = file;
    LARGE_INTEGER existing{};
    if (!GetFileSizeEx(file, &existing))
        Fail("cannot size the file");
    // An existing empty file is treated like a new one: it is sized and filled with the blank
    // byte.
    const bool created = existing.QuadPart == 0;
    if (!created && static_cast<unsigned long long>(existing.QuadPart) != size)
        throw SizeMismatch(static_cast<std::uint64_t>(existing.QuadPart), size);
    const auto size64 = static_cast<unsigned long long>(size);
    // Mapping more than the file holds grows the file to the mapping's size.
    m.mapping_ = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
                                    static_cast<DWORD>(size64), nullptr);
    if (!m.mapping_)
        Fail("cannot map the file");
    m.view_ = static_cast<std::uint8_t*>(MapViewOfFile(m.mapping_, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (!m.view_)
        Fail("cannot map the file");
    m.size_ = size;
    if (created) {
        std::memset(m.view_, blank, size);
        // Flushed so that the file on disk holds the blank image straight away.
        FlushViewOfFile(m.view_, size);
    }
    return m;
}

MappedFile MappedFile::Anonymous(std::size_t size, std::uint8_t blank)
{
    MappedFile m;
    const auto size64 = static_cast<unsigned long long>(size);
    // A mapping on INVALID_HANDLE_VALUE is backed by the paging file, so no file on disk is
    // involved.
    m.mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
                                    static_cast<DWORD>(size64), nullptr);
    if (!m.mapping_)
        Fail("cannot allocate " + std::to_string(size) + " bytes of flash memory");
    m.view_ = static_cast<std::uint8_t*>(MapViewOfFile(m.mapping_, FILE_MAP_ALL_ACCESS, 0, 0, size));
    if (!m.view_)
        Fail("cannot allocate " + std::to_string(size) + " bytes of flash memory");
    m.size_ = size;
    std::memset(m.view_, blank, size);
    return m;
}

#else

void MappedFile::release() noexcept
{
    // munmap needs the length, so size_ is cleared only after the unmap.
    if (view_)
        munmap(view_, size_);
    if (fd_ >= 0)
        close(fd_);
    view_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

MappedFile MappedFile::OpenImage(const std::filesystem::path& path, std::size_t size, std::uint8_t blank)
{
    MappedFile m;
    // O_CLOEXEC keeps the descriptor out of programs started by exec; O_CREAT creates a missing
    // file with mode 0644.
    m.fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m.fd_ < 0)
        Fail("cannot open the file");
    struct stat st {};
    if (fstat(m.fd_, &st) != 0)
        Fail("cannot size the file");
    const bool created = st.st_size == 0;
    if (created) {
        // ftruncate grows the new file to the layout's size, zero-filled, before it is mapped.
        if (ftruncate(m.fd_, static_cast<off_t>(size)) != 0)
            Fail("cannot size the file");
    } else if (static_cast<std::uint64_t>(st.st_size) != size) {
        throw SizeMismatch(static_cast<std::uint64_t>(st.st_size), size);
    }
    // MAP_SHARED sends writes through to the file, where other processes mapping it see them.
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd_, 0);
    if (view == MAP_FAILED)
        Fail("cannot map the file");
    m.view_ = static_cast<std::uint8_t*>(view);
    m.size_ = size;
    if (created) {
        std::memset(m.view_, blank, size);
        // MS_SYNC waits until the blank image has been written to the file.
        msync(m.view_, size, MS_SYNC);
    }
    return m;
}

MappedFile MappedFile::Anonymous(std::size_t size, std::uint8_t blank)
{
    MappedFile m;
    // A private anonymous mapping starts zeroed, so it is filled with the blank byte explicitly.
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED)
        Fail("cannot allocate " + std::to_string(size) + " bytes of flash memory");
    m.view_ = static_cast<std::uint8_t*>(view);
    m.size_ = size;
    std::memset(m.view_, blank, size);
    return m;
}

#endif

} // namespace norsim
