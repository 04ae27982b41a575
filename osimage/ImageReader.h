#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// Windows CE .bin images, as the OS image page writes them into flash and as
// kv7700-image shows them:
//
//   "B000FF\n", image start (4), image length (4),
//   records: address (4), length (4), checksum (4), `length` data bytes,
//   ended by a record whose address is 0.
//
// Numbers are unsigned 32-bit little-endian; a record's checksum is the sum
// of its data bytes modulo 2^32. Record data lands in flash at
// SYSTEM_REGION_START + (address - image start).
namespace osimage {

inline constexpr char kSignature[] = {'B', '0', '0', '0', 'F', 'F', '\n'};
inline constexpr std::size_t kSignatureSize = sizeof kSignature;
inline constexpr std::size_t kHeaderSize = kSignatureSize + 8;
inline constexpr std::size_t kRecordHeaderSize = 12;

// More separate stretches of flash than this make an image that no build of
// the OS produces; refusing it keeps the overlap bookkeeping small on the
// controller.
inline constexpr std::size_t kMaxSeparatePieces = 65536;

// Where the bytes of an image come from: a file on the controller, a file on
// a PC, or memory.
class Input {
public:
    virtual ~Input() = default;
    // Up to `size` bytes from the current position; fewer only at the end of
    // the input or when reading failed.
    virtual std::size_t Read(void* buffer, std::size_t size) = 0;
    // Back to the first byte; false when that is not possible.
    virtual bool Rewind() = 0;
    // To the byte at `offset` from the start; false when that is not possible.
    virtual bool Seek(std::uint64_t offset) = 0;
    // True once a read has failed for a reason other than the end.
    virtual bool Failed() const { return false; }
};

// A standard C file, opened "rb" and closed with the object.
class FileInput final : public Input {
public:
    explicit FileInput(const char* path);
    ~FileInput() override;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    std::size_t Read(void* buffer, std::size_t size) override;
    bool Rewind() override;
    bool Seek(std::uint64_t offset) override;
    bool Failed() const override;

private:
    std::FILE* file_;
};

class MemoryInput final : public Input {
public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Read(void* buffer, std::size_t size) override;
    bool Rewind() override
    {
        at_ = 0;
        return true;
    }
    bool Seek(std::uint64_t offset) override
    {
        if (offset > bytes_.size())
            return false;
        at_ = static_cast<std::size_t>(offset);
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// 1 when the file's first 7 bytes are the signature, 0 when they are not
// (a shorter file included), -1 when the file cannot be opened.
int CheckImageSignature(const char* path);

struct ImageHeader {
    std::uint32_t imageStart = 0;
    std::uint32_t imageLength = 0;
};

struct ImageRecord {
    std::uint32_t index = 0; // 1 for the first record
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t checksum = 0;
};

std::uint32_t Checksum(std::span<const std::uint8_t> data, std::uint32_t sum = 0);

// Where the controller puts a record: the 32-bit sum wraps, so an address
// below the image start lands below the OS image region.
std::uint32_t FlashAddressOf(const ImageHeader& header, const ImageRecord& record);
// The record's bytes all lie in the OS image region, worked out without
// wrapping.
bool InsideOsRegion(const ImageHeader& header, const ImageRecord& record);

enum class FaultKind {
    None,
    CannotOpen,
    ReadError,
    Signature,
    Truncated,        // the input ends inside `field` (of `record` for record fields)
    ZeroImageLength,
    OutsideOsRegion,
    Overlap,
    Checksum,
    NoEndRecord,      // the input ends after `record` without the end record
    TooManyPieces,
    NoData,           // no record carries a byte: writing it would only erase the OS
};

enum class Field { ImageStart, ImageLength, RecordAddress, RecordLength, RecordChecksum, RecordData };

struct ImageFault {
    FaultKind kind = FaultKind::None;
    Field field = Field::ImageStart;
    ImageRecord record;               // the record at fault, when one is
    std::uint32_t flashAddress = 0;   // where that record would land
    std::uint32_t dataSum = 0;        // Checksum: what the data adds up to

    explicit operator bool() const { return kind != FaultKind::None; }
};

// One sentence that names the fault and, where there is one, the record by
// its number and address. Plain ASCII.
std::string Describe(const ImageFault& fault);

// Reads an image from the start of its input, front to back, never holding
// more of it than the caller's buffer.
class ImageReader {
public:
    enum class Step { Record, End, Fault };

    explicit ImageReader(Input& input) : input_(input) {}

    // The signature and the header.
    bool Begin(ImageHeader& header);
    // The next record's header, after skipping whatever is left of the
    // current record's data; End at the record whose address is 0.
    Step Next(ImageRecord& record);
    // The current record's data, in pieces of at most `size` bytes; 0 once
    // it has all been read, or on a fault.
    std::size_t ReadData(void* buffer, std::size_t size);
    bool DataComplete() const { return left_ == 0; }
    // Sum of the current record's data read so far.
    std::uint32_t DataSum() const { return sum_; }

    const ImageFault& fault() const { return fault_; }

private:
    bool ReadNumber(std::uint32_t& value, Field field);
    bool Fail(FaultKind kind, Field field = Field::ImageStart);

    Input& input_;
    ImageFault fault_;
    ImageRecord record_;
    std::uint32_t left_ = 0;
    std::uint32_t sum_ = 0;
};

// Told about an image while it is checked: the OS image page stops at the
// first fault, kv7700-image shows every record and every fault it can find.
class CheckObserver {
public:
    virtual ~CheckObserver() = default;
    virtual void OnHeader(const ImageHeader&) {}
    // After the record's data has been read.
    virtual void OnRecord(const ImageRecord&, std::uint32_t /*dataSum*/) {}
    virtual void OnEnd(const ImageRecord& /*endRecord*/) {}
    // True to carry on looking for further faults where the image can still
    // be followed; a fault that loses the thread ends the check regardless.
    virtual bool OnFault(const ImageFault&) { return false; }
};

// Reads the whole image once, from the start of `input`: signature, header,
// every record complete with the checksum of its data, each inside the OS
// image region and apart from every other, and the end record. Gives the
// first fault, or a fault of kind None for an image that can be written.
ImageFault CheckImage(Input& input, CheckObserver* observer = nullptr);

} // namespace osimage
