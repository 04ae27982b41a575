// Any bytes as an OS image file. The check answers with a sound image or a
// fault it can describe; it never crashes, reads past nothing, and agrees
// with itself: stopping at the first fault (the page) and carrying on (the
// tool) find the same first fault, and an image it passes is one that the
// page's write loop reads through to the end record with every record's sum
// right and every record inside the OS image region.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "osimage/ImageReader.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// Carries on wherever it can, as kv7700-image does.
struct CarryOn final : osimage::CheckObserver {
    bool OnFault(const osimage::ImageFault& fault) override
    {
        Require(fault.kind != osimage::FaultKind::None && !osimage::Describe(fault).empty());
        ++faults;
        return true;
    }
    void OnEnd(const osimage::ImageRecord& end) override { Require(end.address == 0); }
    int faults = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    osimage::MemoryInput input({data, size});
    CarryOn observer;
    const osimage::ImageFault carried = osimage::CheckImage(input, &observer);
    Require(input.Rewind());
    const osimage::ImageFault stopped = osimage::CheckImage(input);
    Require(carried.kind == stopped.kind && carried.record.index == stopped.record.index);
    Require((observer.faults == 0) == !stopped);
    if (stopped)
        return 0;

    // The page's write loop over the image the check passed, in pieces of an
    // awkward size.
    Require(input.Rewind());
    osimage::ImageReader reader(input);
    osimage::ImageHeader header;
    Require(reader.Begin(header) && header.imageLength != 0);
    std::uint8_t piece[61];
    osimage::ImageRecord record;
    for (;;) {
        const auto step = reader.Next(record);
        Require(step != osimage::ImageReader::Step::Fault);
        if (step == osimage::ImageReader::Step::End)
            break;
        Require(osimage::InsideOsRegion(header, record));
        std::uint64_t read = 0;
        while (const std::size_t n = reader.ReadData(piece, sizeof piece))
            read += n;
        Require(read == record.length && reader.DataComplete() && reader.DataSum() == record.checksum);
    }

    // Going from record to record without reading the data reaches the same end.
    const std::uint32_t records = record.index;
    Require(input.Rewind());
    osimage::ImageReader skipping(input);
    Require(skipping.Begin(header));
    while (skipping.Next(record) == osimage::ImageReader::Step::Record) {
    }
    Require(!skipping.fault() && record.address == 0 && record.index == records);
    return 0;
}
