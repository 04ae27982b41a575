#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace osimage {

struct RecordData {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
};

// A complete image: signature, header, the records in the order given, each
// with the checksum of its data, and the end record. The header's image
// length is the records' total unless `imageLength` says otherwise.
std::vector<std::uint8_t> MakeImage(std::uint32_t imageStart, std::span<const RecordData> records,
                                    std::optional<std::uint32_t> imageLength = std::nullopt);

} // namespace osimage
