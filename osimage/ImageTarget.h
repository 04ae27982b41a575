#pragma once

#include <cstdint>
#include <vector>

#include "osimage/ImageReader.h"

namespace osimage {

// What an image makes of the OS image region: its records' bytes where they
// land and 0xFF everywhere else, so that writing it leaves nothing of an
// earlier OS behind. The image is checked once; after that any stretch of
// the region can be had, reading from the input only the records that cover
// it, so the flash can be compared with the image a transfer buffer at a time.
class ImageTarget {
public:
    enum class Check {
        Sound,
        Refused,  // the image is not sound: `fault` says why
        NoMemory, // the list of where its records lie could not be held
    };
    // Checks the image from the start of `input` (CheckImage) and notes where
    // each record's data lies in it. `input` must stay open for Fill.
    Check Take(Input& input, ImageFault& fault);

    // Whether Fill adds up each record's data as it reads it: only right when
    // the whole region is asked for in order, so every byte is read once.
    enum class Sums { Verify, Skip };
    // The target bytes of [offset, offset + length) of the OS image region
    // (offsets from its start) into `out`. False when the input could not be
    // read there, or a record whose last byte was read does not add up to
    // its checksum; `fault` says which (a ReadError or a Checksum fault of
    // that record).
    bool Fill(std::uint32_t offset, std::uint32_t length, std::uint8_t* out, Sums sums = Sums::Skip);
    const ImageFault& fault() const { return fault_; }

private:
    struct Piece {
        std::uint32_t regionOffset; // where the record's data lands, from the region's start
        std::uint32_t length;
        std::uint64_t fileOffset;   // where its data lies in the input
        std::uint32_t index;
        std::uint32_t address;
        std::uint32_t checksum;
        std::uint32_t sum = 0;      // of its data read so far (Sums::Verify)
        std::uint32_t summed = 0;
    };
    bool Fail(const Piece& piece, FaultKind kind);

    Input* input_ = nullptr;
    std::vector<Piece> pieces_; // by region offset; no two overlap
    ImageFault fault_;
};

} // namespace osimage
