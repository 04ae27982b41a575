/*
 * Checks the reading and checking of OS images. MakeImage builds an image from records, and Check
 * runs CheckImage over it in memory. The result is the first fault kind found, while an optional
 * CheckObserver hears each record's sum, the end and every fault in stream order. The tests cover
 * where records land in flash, their sums, cuts at every length, overlap and the limit on separate
 * pieces. They also cover carrying on past faults, and ImageReader's Begin, Next and ReadData
 * reading one record in caller-sized pieces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash/FlashMap.h"
#include "osimage/ImageReader.h"
#include "osimage/ImageWriter.h"

namespace {

using osimage::FaultKind;
using osimage::ImageFault;
using osimage::RecordData;
using Bytes = std::vector<std::uint8_t>;

// The image's start address; FlashAddressOf maps it to 0xBCA80000, the first byte of the OS
// region.
constexpr std::uint32_t kStart = 0x80001000;

ImageFault Check(const Bytes& image, osimage::CheckObserver* observer = nullptr)
{
    osimage::MemoryInput input(image);
    return osimage::CheckImage(input, observer);
}

// Everything the check tells, as the tool hears it.
struct Transcript final : osimage::CheckObserver {
    void OnRecord(const osimage::ImageRecord& record, std::uint32_t sum) override
    {
        lines.push_back("record " + std::to_string(record.index) + " sum " + std::to_string(sum));
    }
    void OnEnd(const osimage::ImageRecord&) override { lines.push_back("end"); }
    // Returning true lets the check go on past each fault, which is what lets one run list every
    // fault that can be followed.
    bool OnFault(const ImageFault& fault) override
    {
        lines.push_back(osimage::Describe(fault));
        return true;
    }
    std::vector<std::string> lines;
};

TEST(ImageReader, WhereRecordsLandAndWhatTheyAddUpTo)
{
    const osimage::ImageHeader header{kStart, 1};
    // A record lands at its address less the header's start, plus 0xBCA80000. For 0x80051000 −
    // 0x80001000 = 0x50000 that gives 0xBCAD0000. The checksum is the byte sum: 1 + 2 + 0xFF =
    // 0x102.
    EXPECT_EQ(osimage::FlashAddressOf(header, {1, 0x80001000, 3, 0}), 0xBCA80000u);
    EXPECT_EQ(osimage::FlashAddressOf(header, {1, 0x80051000, 3, 0}), 0xBCAD0000u);
    EXPECT_EQ(osimage::Checksum(Bytes{0x01, 0x02, 0xFF}), 0x102u);

    struct Case {
        std::uint32_t address;
        std::uint32_t length;
        bool inside;
    };
    // A record may end exactly at the region's last byte and no further. The wrap rows would pass
    // a plain 32-bit end test, since 0x80001010 + 0xFFFFFFF0 wraps to 0x80001000.
    const Case cases[] = {
        {kStart, OS_REGION_SIZE, true},
        {kStart, OS_REGION_SIZE + 1, false},
        {kStart + OS_REGION_SIZE - 1, 1, true},
        {kStart + OS_REGION_SIZE, 1, false},
        {kStart - 1, 1, false},
        // Lengths that would wrap a 32-bit end back into the region.
        {kStart + 0x10, 0xFFFFFFF0u, false},
        {0xFFFFFFFFu, 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(osimage::InsideOsRegion(header, {1, c.address, c.length, 0}), c.inside)
            << std::hex << c.address << " + " << c.length;
    }
}

// However the file is cut short, the check says so; only the whole file passes.
TEST(ImageReader, EveryCutOfAGoodImageIsRefused)
{
    // Three records with the middle one empty, so some cuts below fall at an empty record.
    const Bytes image = osimage::MakeImage(kStart, std::vector<RecordData>{{kStart, {1, 2, 0xFF}}, {kStart + 3, {}},
                                                                           {kStart + 0x100, Bytes(40, 0x77)}});
    EXPECT_EQ(Check(image).kind, FaultKind::None);
    // A cut shorter than the signature is a signature fault and any longer cut is a truncation.
    // The exception is a cut that falls exactly between records, which reads as a whole image with
    // no end record.
    for (std::size_t size = 0; size < image.size(); ++size) {
        const ImageFault fault = Check(Bytes(image.begin(), image.begin() + size));
        const FaultKind expected = size < osimage::kSignatureSize ? FaultKind::Signature : FaultKind::Truncated;
        if (fault.kind != FaultKind::NoEndRecord) {
            EXPECT_EQ(fault.kind, expected) << "cut at " << size << ": " << osimage::Describe(fault);
        }
    }
    // The end comes only where a record does.
    EXPECT_EQ(Check(Bytes(image.begin(), image.end() - 12)).kind, FaultKind::NoEndRecord);
    // A header alone has no records, and the cut 12 bytes short of the end falls at a record
    // boundary; both read as whole images lacking only the end.
    EXPECT_EQ(Check(Bytes(image.begin(), image.begin() + osimage::kHeaderSize)).kind, FaultKind::NoEndRecord);
}

TEST(ImageReader, RecordsMayTouchInAnyOrderButNotOverlap)
{
    struct Case {
        const char* name;
        std::vector<RecordData> records;
        FaultKind fault;
    };
    // Records join when one ends where another begins, in either order. "inside a merged stretch"
    // overlaps the 16 bytes the first two form together, and an empty record overlaps nothing.
    const Case cases[] = {
        {"touching, in order", {{kStart, Bytes(8)}, {kStart + 8, Bytes(8)}, {kStart + 16, Bytes(8)}}, FaultKind::None},
        {"touching, backwards", {{kStart + 16, Bytes(8)}, {kStart + 8, Bytes(8)}, {kStart, Bytes(8)}}, FaultKind::None},
        {"filling a gap", {{kStart, Bytes(8)}, {kStart + 16, Bytes(8)}, {kStart + 8, Bytes(8)}}, FaultKind::None},
        {"empty records anywhere inside", {{kStart, Bytes(8)}, {kStart + 4, Bytes{}}}, FaultKind::None},
        {"one byte over the next", {{kStart + 8, Bytes(8)}, {kStart, Bytes(9)}}, FaultKind::Overlap},
        {"one byte into the previous", {{kStart, Bytes(8)}, {kStart + 7, Bytes(8)}}, FaultKind::Overlap},
        {"inside a merged stretch",
         {{kStart, Bytes(8)}, {kStart + 8, Bytes(8)}, {kStart + 6, Bytes(4)}},
         FaultKind::Overlap},
        {"the same twice", {{kStart, Bytes(8)}, {kStart, Bytes(8)}}, FaultKind::Overlap},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(osimage::MakeImage(kStart, c.records)).kind, c.fault) << c.name;
}

// What keeps the bookkeeping small on the controller: pieces that touch
// count once, and an image in more separate pieces than a build makes is
// refused.
TEST(ImageReader, SeparatePiecesAreLimited)
{
    // Builds one-byte records `stride` bytes apart. With stride 1 each touches the next, so all
    // count as one piece. Stride 2 leaves a one-byte gap, so each record is a piece of its own.
    const auto spread = [](std::size_t count, std::uint32_t stride) {
        std::vector<RecordData> records;
        for (std::size_t i = 0; i < count; ++i)
            records.push_back({kStart + static_cast<std::uint32_t>(i) * stride, Bytes{0x5A}});
        return osimage::MakeImage(kStart, records);
    };
    EXPECT_EQ(Check(spread(osimage::kMaxSeparatePieces + 1, 1)).kind, FaultKind::None);
    EXPECT_EQ(Check(spread(osimage::kMaxSeparatePieces, 2)).kind, FaultKind::None);
    const ImageFault fault = Check(spread(osimage::kMaxSeparatePieces + 1, 2));
    EXPECT_EQ(fault.kind, FaultKind::TooManyPieces);
    // Record indices count from 1, so the record that goes over the limit is number
    // kMaxSeparatePieces + 1.
    EXPECT_EQ(fault.record.index, osimage::kMaxSeparatePieces + 1);
}

// kv7700-image carries on after a fault where the image can still be
// followed; the page stops at the first, which is the same fault.
TEST(ImageReader, CarryingOnFindsEveryFaultThatCanBeFollowed)
{
    // The final 0 is the header's image length, a fault found before any record. Record 2 lies
    // 0x80000 below the start, outside the region, and record 3 starts one byte into record 1.
    Bytes image = osimage::MakeImage(kStart, std::vector<RecordData>{{kStart, {1, 2, 0xFF}},
                                                                     {kStart - 0x80000, {4}},
                                                                     {kStart + 1, {5, 6}}},
                                     0);
    // The data still adds up to 0x102, so record 1 fails its checksum while the check goes on.
    image[15 + 8] = 0x03;  // record 1's checksum: 0x103
    Transcript transcript;
    // The returned fault is the first one heard. A record's faults come before its OnRecord line,
    // whose sums are decimal: 258 is 0x102, and 11 is 5 + 6.
    const ImageFault first = Check(image, &transcript);
    EXPECT_EQ(first.kind, FaultKind::ZeroImageLength);
    // Without an observer the check stops at that same first fault.
    EXPECT_EQ(Check(image).kind, FaultKind::ZeroImageLength);
    const std::vector<std::string> expected{
        "The header gives an image length of 0.",
        "The data of record 1 (address 0x80001000) adds up to 0x00000102, not to its checksum 0x00000103.",
        "record 1 sum 258",
        "The 1 bytes of record 2 (address 0x7FF81000) would land at 0xBCA00000, outside the OS image region "
        "(0xBCA80000 to 0xBE93FFFF).",
        "record 2 sum 4",
        "The 2 bytes of record 3 (address 0x80001001), at 0xBCA80001, overlap an earlier record.",
        "record 3 sum 11",
        "end",
    };
    EXPECT_EQ(transcript.lines, expected);

    // A cut loses the thread: nothing after it.
    Transcript cut;
    // 20 bytes end inside record 1's length, so the truncation is the last thing heard and no end
    // follows.
    Check(Bytes(image.begin(), image.begin() + 20), &cut);
    EXPECT_EQ(cut.lines.back(), "The file ends inside the length of record 1 (address 0x80001000).");
}

// The page streams each record through its buffer in pieces.
TEST(ImageReader, DataComesInPiecesOfTheCallersSize)
{
    // Bytes i × 31 cut to eight bits, so a piece read at a wrong offset would differ.
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31);
    const Bytes image = osimage::MakeImage(kStart, std::vector<RecordData>{{kStart, data}, {kStart + 1000, {7}}});
    // Piece sizes of one byte, one that does not divide 1000, one byte short of the record,
    // exactly the record, and larger than it.
    for (std::size_t piece : {1u, 7u, 999u, 1000u, 4096u}) {
        osimage::MemoryInput input(image);
        osimage::ImageReader reader(input);
        osimage::ImageHeader header;
        ASSERT_TRUE(reader.Begin(header));
        osimage::ImageRecord record;
        ASSERT_EQ(reader.Next(record), osimage::ImageReader::Step::Record);
        Bytes read, buffer(piece);
        // ReadData returns 0 once the record's data is all read, which ends the loop.
        while (std::size_t n = reader.ReadData(buffer.data(), buffer.size()))
            read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(read, data) << piece;
        // DataSum is the sum of what was read, here the whole record, which matches the checksum
        // MakeImage wrote.
        EXPECT_EQ(reader.DataSum(), record.checksum);
        // Next goes on from the right place.
        ASSERT_EQ(reader.Next(record), osimage::ImageReader::Step::Record);
        EXPECT_EQ(record.index, 2u);
        EXPECT_EQ(record.address, kStart + 1000);
        EXPECT_EQ(reader.Next(record), osimage::ImageReader::Step::End);
    }
}

} // namespace
