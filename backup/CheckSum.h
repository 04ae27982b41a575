#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The four bytes that close a system backup file. Byte j is the exclusive OR
// of every content byte whose offset leaves the remainder j when divided by
// 4: the exclusive OR of the content's 32-bit little-endian words. Backup,
// test and restore fold it in while the content streams past, so the
// content is never held whole.
class CheckSum {
public:
    // Folds in `size` bytes that sit at `offset` from the start of the content.
    void Fold(const std::uint8_t* data, std::size_t size, std::uint64_t offset);

    const std::array<std::uint8_t, 4>& bytes() const { return bytes_; }
    bool operator==(const CheckSum&) const = default;
    bool operator==(const std::array<std::uint8_t, 4>& stored) const { return bytes_ == stored; }

private:
    std::array<std::uint8_t, 4> bytes_{};
};
