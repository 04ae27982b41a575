/*
 * Builds an image as bytes: signature, start address, image length, then each record's address,
 * size, checksum and data, and a closing all-zero record.
 */
#include "osimage/ImageWriter.h"

#include "osimage/ImageReader.h"

namespace osimage {

namespace {

void Append(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Low byte first: 0x12345678 goes out as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace

std::vector<std::uint8_t> MakeImage(std::uint32_t imageStart, std::span<const RecordData> records,
                                    std::optional<std::uint32_t> imageLength)
{
    std::uint32_t total = 0;
    for (const RecordData& record : records)
        total += static_cast<std::uint32_t>(record.data.size());

    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    Append(out, imageStart);
    // With no override, the length is the sum of the record data sizes; header and record headers
    // are not counted.
    Append(out, imageLength.value_or(total));
    for (const RecordData& record : records) {
        Append(out, record.address);
        Append(out, static_cast<std::uint32_t>(record.data.size()));
        Append(out, Checksum(record.data));
        out.insert(out.end(), record.data.begin(), record.data.end());
    }
    // The end record: address 0; the page reads nothing else of it.
    Append(out, 0);
    Append(out, 0);
    Append(out, 0);
    return out;
}

} // namespace osimage
