#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace norsim {

// Owns a read-write memory mapping: of a file, so that what is written
// survives the process, or of anonymous memory.
class MappedFile {
public:
    // Maps `path`, which must be `size` bytes long. A file that does not exist
    // yet, or is empty, is created with every byte set to `blank`. Throws
    // std::system_error when the file cannot be opened or mapped, and
    // std::runtime_error when it has another size; the messages leave the
    // file to be named by the caller.
    static MappedFile OpenImage(const std::filesystem::path& path, std::size_t size, std::uint8_t blank);

    // `size` bytes of memory, every byte set to `blank`, gone with the object.
    static MappedFile Anonymous(std::size_t size, std::uint8_t blank);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::uint8_t* data() const { return view_; }
    std::size_t size() const { return size_; }

private:
    MappedFile() = default;
    void release() noexcept;

#ifdef _WIN32
    void* file_ = nullptr;    // HANDLE, nullptr when anonymous
    void* mapping_ = nullptr; // HANDLE
#else
    int fd_ = -1;
#endif
    std::uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace norsim
