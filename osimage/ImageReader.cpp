/*
 * Parses and checks Windows CE .bin images streamed from any Input. ImageReader walks the
 * signature, the header, and each record's header and data in one forward pass. CheckImage drives
 * the reader, checks where each record lands, whether it overlaps an earlier one and whether its
 * data matches its checksum, and tells a CheckObserver what it finds. The reader holds only the
 * current record, its unread byte count and their running sum. Begin must come first, then Next
 * and ReadData alternate until Next gives End or Fault. Describe turns a fault into the sentence
 * shown to the user.
 */
#include "osimage/ImageReader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <map>

#include "flash/FlashMap.h"

namespace osimage {

namespace {

// Enough to stream a record through without holding it; small enough for
// the controller's stack.
constexpr std::size_t kStreamPiece = 4096;

std::uint32_t LittleEndian(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
           | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

const char* FieldName(Field field)
{
    switch (field) {
    case Field::ImageStart: return "the header's image start";
    case Field::ImageLength: return "the header's image length";
    case Field::RecordAddress: return "the address";
    case Field::RecordLength: return "the length";
    case Field::RecordChecksum: return "the checksum";
    case Field::RecordData: return "the data";
    }
    return "";
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text longer than 255 characters is cut to fit the buffer.
std::string Format(const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string RecordName(const ImageRecord& record)
{
    return Format("record %" PRIu32 " (address 0x%08" PRIX32 ")", record.index, record.address);
}

// The stretches of the OS image region that records already cover, as
// offsets from its start; touching stretches are merged, so an image laid out
// in order keeps a handful.
class Coverage {
public:
    enum class Result { Added, Overlaps, TooManyPieces };

    // Example: with [0,100) and [200,300) held, adding [100,200) merges all three into [0,300),
    // while adding [150,250) overlaps the later stretch. Empty ranges are accepted without noting
    // anything, so records without data never count as overlapping.
    Result Add(std::uint32_t start, std::uint32_t end)
    {
        if (start == end)
            return Result::Added;
        // The first stretch starting after `start`; since stretches never overlap, only it and the
        // one before it can collide with the new range.
        auto next = pieces_.upper_bound(start);
        if (next != pieces_.end() && next->first < end)
            return Result::Overlaps;
        if (next != pieces_.begin()) {
            auto previous = std::prev(next);
            if (previous->second > start)
                return Result::Overlaps;
            if (previous->second == start) {
                start = previous->first;
                pieces_.erase(previous);
            }
        }
        if (next != pieces_.end() && next->first == end) {
            end = next->second;
            pieces_.erase(next);
        }
        // Checked after merging, so a range that joins a neighbour never counts as a new piece.
        if (pieces_.size() >= kMaxSeparatePieces)
            return Result::TooManyPieces;
        pieces_.emplace(start, end);
        return Result::Added;
    }

private:
    std::map<std::uint32_t, std::uint32_t> pieces_;
};

} // namespace

FileInput::FileInput(const char* path) : file_(std::fopen(path, "rb")) {}

FileInput::~FileInput()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

std::size_t FileInput::Read(void* buffer, std::size_t size)
{
    return file_ != nullptr ? std::fread(buffer, 1, size, file_) : 0;
}

bool FileInput::Rewind()
{
    if (file_ == nullptr || std::fseek(file_, 0, SEEK_SET) != 0)
        return false;
    // Clears the end-of-file and error flags, so Failed reflects only reads made after the move.
    std::clearerr(file_);
    return true;
}

bool FileInput::Seek(std::uint64_t offset)
{
    // The standard stream's offsets are a long: 2 GiB on the controller, far
    // beyond any image whose records fit the OS image region.
    if (file_ == nullptr || offset > 0x7FFFFFFFu || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    std::clearerr(file_);
    return true;
}

// An unopened file counts as failed, so a reader on it reports ReadError rather than a bad
// signature.
bool FileInput::Failed() const { return file_ == nullptr || std::ferror(file_) != 0; }

std::size_t MemoryInput::Read(void* buffer, std::size_t size)
{
    // at_ never passes the end, since Seek refuses offsets beyond it and reads advance by at most
    // what remains; at the end n is 0.
    const std::size_t n = std::min(size, bytes_.size() - at_);
    if (n > 0)
        std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
}

int CheckImageSignature(const char* path)
{
    FileInput file(path);
    if (!file.IsOpen())
        return -1;
    char signature[kSignatureSize];
    if (file.Read(signature, sizeof signature) != sizeof signature)
        return 0;
    return std::memcmp(signature, kSignature, sizeof signature) == 0 ? 1 : 0;
}

std::uint32_t Checksum(std::span<const std::uint8_t> data, std::uint32_t sum)
{
    for (std::uint8_t byte : data)
        sum += byte;
    return sum;
}

std::uint32_t FlashAddressOf(const ImageHeader& header, const ImageRecord& record)
{
    // With an image start of 0x1000 and an address of 0x0800, the difference wraps to 0xFFFFF800,
    // and the sum lands 0x800 below SYSTEM_REGION_START.
    return SYSTEM_REGION_START + (record.address - header.imageStart);
}

bool InsideOsRegion(const ImageHeader& header, const ImageRecord& record)
{
    if (record.address < header.imageStart)
        return false;
    // In 64 bits, an offset of 0x10 with a length of 0xFFFFFFF8 gives 0x100000008 instead of
    // wrapping to 8.
    const std::uint64_t offset = static_cast<std::uint64_t>(record.address) - header.imageStart;
    return offset + record.length <= OS_REGION_SIZE;
}

std::string Describe(const ImageFault& fault)
{
    const std::string record = RecordName(fault.record);
    const ImageRecord& r = fault.record;
    switch (fault.kind) {
    case FaultKind::None:
        return "The image is complete and every record can be written.";
    case FaultKind::CannotOpen:
        return "The file cannot be opened.";
    case FaultKind::ReadError:
        return "The file cannot be read.";
    case FaultKind::Signature:
        return "The file does not begin with the signature B000FF of a Windows CE image.";
    case FaultKind::Truncated:
        // Header fields belong to no record, and an address cut short has no address to show, so
        // only the index is named.
        if (fault.field == Field::ImageStart || fault.field == Field::ImageLength)
            return Format("The file ends inside %s.", FieldName(fault.field));
        if (fault.field == Field::RecordAddress)
            return Format("The file ends inside the address of record %" PRIu32 ".", r.index);
        return Format("The file ends inside %s of %s.", FieldName(fault.field), record.c_str());
    case FaultKind::ZeroImageLength:
        return "The header gives an image length of 0.";
    case FaultKind::OutsideOsRegion:
        return Format("The %" PRIu32 " bytes of %s would land at 0x%08" PRIX32
                      ", outside the OS image region (0x%08" PRIX32 " to 0x%08" PRIX32 ").",
                      r.length, record.c_str(), fault.flashAddress, SYSTEM_REGION_START,
                      REGISTRY_REGION_START - 1);
    case FaultKind::Overlap:
        return Format("The %" PRIu32 " bytes of %s, at 0x%08" PRIX32 ", overlap an earlier record.", r.length,
                      record.c_str(), fault.flashAddress);
    case FaultKind::Checksum:
        return Format("The data of %s adds up to 0x%08" PRIX32 ", not to its checksum 0x%08" PRIX32 ".",
                      record.c_str(), fault.dataSum, r.checksum);
    case FaultKind::NoEndRecord:
        // Index 0 means the input ended before any record header, since Begin leaves record_
        // zeroed.
        if (r.index == 0)
            return "The file ends without any record.";
        return Format("The file ends after record %" PRIu32 " without the end record (address 0).", r.index);
    case FaultKind::TooManyPieces:
        return Format("The records lie in more than %u separate pieces of flash, at %s.",
                      static_cast<unsigned>(kMaxSeparatePieces), record.c_str());
    case FaultKind::NoData:
        return "No record of the image holds any data.";
    }
    return "";
}

bool ImageReader::Fail(FaultKind kind, Field field)
{
    fault_ = {};
    // A short read caused by an I/O error becomes ReadError, whatever kind was asked for; the
    // fault carries the current record.
    fault_.kind = input_.Failed() ? FaultKind::ReadError : kind;
    fault_.field = field;
    fault_.record = record_;
    return false;
}

bool ImageReader::ReadNumber(std::uint32_t& value, Field field)
{
    std::uint8_t bytes[4];
    if (input_.Read(bytes, sizeof bytes) != sizeof bytes)
        return Fail(FaultKind::Truncated, field);
    value = LittleEndian(bytes);
    return true;
}

bool ImageReader::Begin(ImageHeader& header)
{
    record_ = {};
    left_ = 0;
    sum_ = 0;
    char signature[kSignatureSize];
    if (input_.Read(signature, sizeof signature) != sizeof signature
        || std::memcmp(signature, kSignature, sizeof signature) != 0)
        return Fail(FaultKind::Signature);
    return ReadNumber(header.imageStart, Field::ImageStart) && ReadNumber(header.imageLength, Field::ImageLength);
}

ImageReader::Step ImageReader::Next(ImageRecord& record)
{
    std::uint8_t skipped[kStreamPiece];
    // Data the caller left unread is read through so that the input stands at the next header; a
    // short read here leaves the fault ReadData recorded.
    while (left_ > 0) {
        if (ReadData(skipped, sizeof skipped) == 0)
            return Step::Fault;
    }

    const std::uint32_t index = record_.index + 1;
    std::uint8_t bytes[kRecordHeaderSize];
    const std::size_t got = input_.Read(bytes, sizeof bytes);
    // No bytes at all where a header should be means the input ended after the previous record.
    // Fail runs before record_ is reset, so the fault names that record. A failed input falls to
    // the truncated-address case below, which Fail turns into ReadError.
    if (got == 0 && !input_.Failed()) {
        Fail(FaultKind::NoEndRecord);
        return Step::Fault;
    }
    // From here faults name the new record by index, with its fields filled as far as they were
    // read.
    record_ = {};
    record_.index = index;
    if (got < 4) {
        Fail(FaultKind::Truncated, Field::RecordAddress);
        return Step::Fault;
    }
    record_.address = LittleEndian(bytes);
    if (got < 8) {
        Fail(FaultKind::Truncated, Field::RecordLength);
        return Step::Fault;
    }
    record_.length = LittleEndian(bytes + 4);
    if (got < 12) {
        Fail(FaultKind::Truncated, Field::RecordChecksum);
        return Step::Fault;
    }
    record_.checksum = LittleEndian(bytes + 8);
    // The end record is handed out too, so the caller can show its fields.
    record = record_;
    if (record_.address == 0)
        return Step::End;
    left_ = record_.length;
    sum_ = 0;
    return Step::Record;
}

std::size_t ImageReader::ReadData(void* buffer, std::size_t size)
{
    if (left_ == 0 || fault_)
        return 0;
    const std::size_t wanted = std::min<std::size_t>(size, left_);
    const std::size_t got = input_.Read(buffer, wanted);
    sum_ = Checksum({static_cast<const std::uint8_t*>(buffer), got}, sum_);
    // Bytes that did arrive are summed and counted before a short read is reported as Truncated.
    left_ -= static_cast<std::uint32_t>(got);
    if (got < wanted) {
        Fail(FaultKind::Truncated, Field::RecordData);
        return 0;
    }
    return got;
}

ImageFault CheckImage(Input& input, CheckObserver* observer)
{
    CheckObserver quiet;
    // Without an observer, OnFault returns false, so the check stops at the first fault.
    CheckObserver& told = observer ? *observer : quiet;
    ImageFault first;
    // Keeps the first fault; true while the caller wants to go on.
    const auto report = [&](const ImageFault& fault) {
        if (!first)
            first = fault;
        return told.OnFault(fault);
    };

    ImageReader reader(input);
    ImageHeader header;
    if (!reader.Begin(header)) {
        report(reader.fault());
        return first;
    }
    told.OnHeader(header);
    if (header.imageLength == 0) {
        ImageFault fault;
        fault.kind = FaultKind::ZeroImageLength;
        if (!report(fault))
            return first;
    }

    Coverage coverage;
    ImageRecord record;
    bool anyData = false;
    for (;;) {
        const ImageReader::Step step = reader.Next(record);
        // A fault from Next loses the thread of the file, so the check ends whatever the observer
        // answers.
        if (step == ImageReader::Step::Fault) {
            report(reader.fault());
            return first;
        }
        if (step == ImageReader::Step::End) {
            // The write erases the OS region first: an image with nothing to
            // put back would leave the controller without an OS.
            if (!anyData) {
                ImageFault empty;
                empty.kind = FaultKind::NoData;
                report(empty);
                return first;
            }
            told.OnEnd(record);
            return first;
        }
        // Records of length 0 do not count as data.
        anyData = anyData || record.length > 0;

        ImageFault fault;
        fault.record = record;
        fault.flashAddress = FlashAddressOf(header, record);
        // A record outside the region is not noted in the coverage, so later records are never
        // reported as overlapping it.
        if (!InsideOsRegion(header, record)) {
            fault.kind = FaultKind::OutsideOsRegion;
        } else {
            // Inside the region this equals address minus image start without wrapping, the offset
            // InsideOsRegion has just checked.
            const std::uint32_t start = fault.flashAddress - SYSTEM_REGION_START;
            switch (coverage.Add(start, start + record.length)) {
            case Coverage::Result::Added: break;
            case Coverage::Result::Overlaps: fault.kind = FaultKind::Overlap; break;
            // Ends the check regardless, since the coverage could no longer tell whether later
            // records overlap.
            case Coverage::Result::TooManyPieces:
                fault.kind = FaultKind::TooManyPieces;
                report(fault);
                return first;
            }
        }
        if (fault && !report(fault))
            return first;

        std::uint8_t data[kStreamPiece];
        // The data is read only for its running sum, reusing one buffer.
        while (reader.ReadData(data, sizeof data) > 0) {
        }
        if (!reader.DataComplete()) {
            report(reader.fault());
            return first;
        }
        if (reader.DataSum() != record.checksum) {
            fault.kind = FaultKind::Checksum;
            fault.dataSum = reader.DataSum();
            if (!report(fault))
                return first;
        }
        // Reached as well for records whose faults the observer chose to pass over.
        told.OnRecord(record, reader.DataSum());
    }
}

} // namespace osimage
