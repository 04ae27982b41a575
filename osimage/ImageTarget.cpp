/*
 * Turns one check of an image into a list of where each record's data lies in the input and where
 * it lands in the OS image region, then serves any stretch of the region from that list. Take runs
 * CheckImage with a PieceNotes observer that adds one Piece for each record that has data. Fill
 * must follow a Sound result; it seeks the same input for each piece covering the stretch. It can
 * sum the bytes as it reads them to check each record's checksum again. Faults from Fill are kept
 * in fault_.
 */
#include "osimage/ImageTarget.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "flash/FlashMap.h"

namespace osimage {

namespace {

// Notes where each record's data lies while the image is checked: the check
// reads the records in file order, so their offsets follow from the lengths.
class PieceNotes final : public CheckObserver {
public:
    template <typename Add>
    explicit PieceNotes(Add add) : add_(add)
    {
    }
    void OnHeader(const ImageHeader& header) override { header_ = header; }
    // The offsets hold because this observer's OnFault keeps the default answer, so CheckImage
    // stops at the first fault and no record is ever skipped.
    void OnRecord(const ImageRecord& record, std::uint32_t) override
    {
        // With the 15-byte header, the first record's data starts at 15 + 12 = 27; if it holds 100
        // bytes, the next header is at 127 and its data at 139. Records of length 0 still advance
        // past their 12-byte header.
        const std::uint64_t dataOffset = next_ + kRecordHeaderSize;
        next_ = dataOffset + record.length;
        if (record.length != 0 && !add_(header_, record, dataOffset))
            noMemory = true;
    }
    bool noMemory = false;

private:
    std::function<bool(const ImageHeader&, const ImageRecord&, std::uint64_t)> add_;
    ImageHeader header_;
    std::uint64_t next_ = kHeaderSize;
};

} // namespace

ImageTarget::Check ImageTarget::Take(Input& input, ImageFault& fault)
{
    input_ = &input;
    pieces_.clear();
    PieceNotes notes([this](const ImageHeader& header, const ImageRecord& record, std::uint64_t dataOffset) {
        try {
            pieces_.push_back({FlashAddressOf(header, record) - SYSTEM_REGION_START, record.length, dataOffset,
                               record.index, record.address, record.checksum});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    });
    fault = CheckImage(input, &notes);
    // A refused image is reported ahead of running out of memory.
    if (fault)
        return Check::Refused;
    if (notes.noMemory)
        return Check::NoMemory;
    // The check keeps records apart, so sorting by start also orders their ends, which Fill's
    // search relies on.
    std::sort(pieces_.begin(), pieces_.end(),
              [](const Piece& a, const Piece& b) { return a.regionOffset < b.regionOffset; });
    return Check::Sound;
}

bool ImageTarget::Fill(std::uint32_t offset, std::uint32_t length, std::uint8_t* out, Sums sums)
{
    std::memset(out, FLASH_ERASED_BYTE, length);
    const std::uint64_t end = std::uint64_t{offset} + length;
    // The first record that ends after the stretch begins; the ones after it
    // that begin before its end are all that cover it.
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), offset, [](std::uint32_t at, const Piece& p) {
        return at < std::uint64_t{p.regionOffset} + p.length;
    });
    // Example: with pieces at [0,100) and [200,300), Fill(150, 100) starts at the second piece. It
    // reads 50 bytes into out + 50, covering 200 to 250, and bytes 150 to 199 stay erased.
    for (; piece != pieces_.end() && piece->regionOffset < end; ++piece) {
        const std::uint32_t from = std::max(offset, piece->regionOffset);
        const auto to = static_cast<std::uint32_t>(std::min(end, std::uint64_t{piece->regionOffset} + piece->length));
        std::uint8_t* into = out + (from - offset);
        const std::uint32_t n = to - from;
        // Each piece seeks anew, since records next to each other in the region need not be next
        // to each other in the file.
        if (!input_->Seek(piece->fileOffset + (from - piece->regionOffset)) || input_->Read(into, n) != n)
            return Fail(*piece, FaultKind::ReadError);
        if (sums == Sums::Skip)
            continue;
        piece->sum = Checksum({into, n}, piece->sum);
        piece->summed += n;
        // Compared only once every byte of the record has been summed, which holds only when each
        // byte was asked for exactly once.
        if (piece->summed == piece->length && piece->sum != piece->checksum)
            return Fail(*piece, FaultKind::Checksum);
    }
    return true;
}

bool ImageTarget::Fail(const Piece& piece, FaultKind kind)
{
    fault_ = {};
    fault_.kind = kind;
    fault_.field = Field::RecordData;
    fault_.record.index = piece.index;
    fault_.record.address = piece.address;
    fault_.record.length = piece.length;
    fault_.record.checksum = piece.checksum;
    // The address where the record's data begins in flash.
    fault_.flashAddress = SYSTEM_REGION_START + piece.regionOffset;
    fault_.dataSum = piece.sum;
    return false;
}

} // namespace osimage
