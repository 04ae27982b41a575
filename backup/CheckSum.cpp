#include "backup/CheckSum.h"

#include <cstring>

void CheckSum::Fold(const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    std::size_t i = 0;
    unsigned lane = static_cast<unsigned>(offset % 4);
    for (; i < size && lane != 0; ++i, lane = (lane + 1) % 4)
        bytes_[lane] ^= data[i];

    // Eight bytes at a time: byte k of the accumulator collects lane k mod 4,
    // whatever the host's byte order, and the loop stays fast enough for the
    // backup to keep up with the disk.
    std::uint64_t wide = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        wide ^= word;
    }
    std::uint8_t folded[8];
    std::memcpy(folded, &wide, sizeof folded);
    for (unsigned k = 0; k < 8; ++k)
        bytes_[k % 4] ^= folded[k];

    for (; i < size; ++i, lane = (lane + 1) % 4)
        bytes_[lane] ^= data[i];
}
