// kv7700-image: makes Windows CE .bin images for the KV7700 and shows what
// is in one, with the same reader as the OS image page, so "show" finds
// every fault for which the page would refuse the image.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flash/FlashMap.h"
#include "osimage/ImageReader.h"
#include "osimage/ImageWriter.h"

namespace {

// Record size for --flat when --record-size is not given; 0x10000 is the 64 KiB the usage text
// promises.
constexpr std::uint32_t kDefaultRecordSize = 0x10000;

// Returns 2, the status for a bad command line, kept apart from 1, which Make uses for a file it
// cannot read or write and Show uses for a refused image.
int Usage()
{
    std::fputs("usage:\n"
               "  kv7700-image make OUT.bin --start ADDRESS --flat FILE [--record-size BYTES]\n"
               "      one image of FILE's bytes from ADDRESS on, cut into records (64 KiB unless told)\n"
               "  kv7700-image make OUT.bin --start ADDRESS --record ADDRESS FILE [--record ADDRESS FILE ...]\n"
               "      one record per FILE, in the order given\n"
               "  kv7700-image show IMAGE.bin\n"
               "      the header, every record with its checksum and where it lands in flash, and every fault\n"
               "      for which the OS image page would refuse the image (exit status 1 when there is one)\n",
               stderr);
    return 2;
}

// Base 0 lets the text be decimal, 0x hex or leading-zero octal, so "0x80000" gives 524288. Empty
// text or trailing characters such as "12k" fail, as does anything above 32 bits. "-1" also fails,
// because strtoull turns it into the largest unsigned value.
bool ParseNumber(const char* text, std::uint32_t& value)
{
    char* end = nullptr;
    // strtoull sets errno only when it fails, so a stale value left by an earlier call would make
    // a good number look like an error.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

// Opening at the end makes tellg return the file size, so the buffer is sized once before the
// single read. An empty file succeeds with an empty vector.
bool ReadWhole(const char* path, std::vector<std::uint8_t>& bytes)
{
    // At once, not a byte at a time: the tool runs sanitized in the tests,
    // on images of the whole OS region.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read, for example a file that shrank after tellg, counts as failure.
    return in.gcount() == static_cast<std::streamsize>(bytes.size());
}

// argv[0] is OUT.bin and options follow. An option missing its value falls through to the final
// else and prints usage. A repeated --start or --flat keeps the last one given.
int Make(int argc, char** argv)
{
    if (argc < 1)
        return Usage();
    const char* out = argv[0];
    std::uint32_t start = 0;
    bool haveStart = false;
    std::uint32_t recordSize = kDefaultRecordSize;
    const char* flat = nullptr;
    std::vector<osimage::RecordData> records;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // The bound checks that the value exists before it is consumed with ++i.
        if (option == "--start" && i + 1 < argc) {
            haveStart = ParseNumber(argv[++i], start);
            if (!haveStart)
                return Usage();
        } else if (option == "--flat" && i + 1 < argc) {
            flat = argv[++i];
        } else if (option == "--record-size" && i + 1 < argc) {
            // Zero is refused because the splitting loop below would then never advance.
            if (!ParseNumber(argv[++i], recordSize) || recordSize == 0)
                return Usage();
        } else if (option == "--record" && i + 2 < argc) {
            osimage::RecordData record{};
            if (!ParseNumber(argv[i + 1], record.address))
                return Usage();
            if (!ReadWhole(argv[i + 2], record.data)) {
                std::fprintf(stderr, "kv7700-image: cannot read %s\n", argv[i + 2]);
                return 1;
            }
            records.push_back(std::move(record));
            // Together with the loop's ++i this steps past both the address and the file name.
            i += 2;
        } else {
            return Usage();
        }
    }
    // True when --flat and --record are both given or both absent, so exactly one mode must be
    // chosen, and --start is always required.
    if (!haveStart || (flat != nullptr) == !records.empty())
        return Usage();

    if (flat != nullptr) {
        std::vector<std::uint8_t> bytes;
        if (!ReadWhole(flat, bytes)) {
            std::fprintf(stderr, "kv7700-image: cannot read %s\n", flat);
            return 1;
        }
        // For 0x25000 bytes with the default size and --start 0x80000, this yields records at
        // 0x80000, 0x90000 and 0xA0000 with lengths 0x10000, 0x10000 and 0x5000. An empty flat
        // file yields no records.
        for (std::size_t at = 0; at < bytes.size(); at += recordSize) {
            const std::size_t n = std::min<std::size_t>(recordSize, bytes.size() - at);
            records.push_back({static_cast<std::uint32_t>(start + at),
                               std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n))});
        }
    }
    // Runs after the flat split so both modes are checked. With --flat and --start 0, the first
    // record fails here.
    for (const auto& record : records) {
        if (record.address == 0) {
            std::fputs("kv7700-image: a record at address 0 would end the image\n", stderr);
            return 1;
        }
    }

    const std::vector<std::uint8_t> image = osimage::MakeImage(start, records);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Writing to a stream that failed to open sets its failbit, so an unopenable path also ends up
    // here.
    if (!file.flush()) {
        std::fprintf(stderr, "kv7700-image: cannot write %s\n", out);
        return 1;
    }
    std::printf("%s: %zu records, %zu bytes\n", out, records.size(), image.size());
    return 0;
}

// Prints the reader's callbacks as a table and collects each fault's description for Show.
// OnRecord relies on the header_ kept by OnHeader to place the record in flash.
class Listing final : public osimage::CheckObserver {
public:
    void OnHeader(const osimage::ImageHeader& header) override
    {
        header_ = header;
        std::printf("image start   0x%08" PRIX32 " (lands at 0x%08" PRIX32 ")\n", header.imageStart, SYSTEM_REGION_START);
        std::printf("image length  0x%08" PRIX32 " (%" PRIu32 " bytes)\n", header.imageLength, header.imageLength);
        std::printf("%8s  %-10s  %-10s  %-10s  %-10s  %s\n", "record", "address", "length", "checksum", "data sum",
                    "flash");
    }
    void OnRecord(const osimage::ImageRecord& record, std::uint32_t dataSum) override
    {
        const std::uint32_t at = osimage::FlashAddressOf(header_, record);
        // The last column is the inclusive flash range: a 0x10000-byte record at 0x100000 prints
        // 0x100000-0x0010FFFF, and an empty record prints its start twice.
        std::printf("%8" PRIu32 "  0x%08" PRIX32 "  0x%08" PRIX32 "  0x%08" PRIX32 "  0x%08" PRIX32 "  0x%08" PRIX32
                    "-0x%08" PRIX32 "\n",
                    record.index, record.address, record.length, record.checksum, dataSum, at,
                    at + record.length - (record.length ? 1 : 0));
        // Flags the row only when the fault for that record was reported before the record itself.
        if (faulty_ == record.index)
            std::puts("          ^ refused, see below");
        // Kept as 64 bits so that summing many 32-bit lengths cannot wrap.
        total_ += record.length;
        ++records_;
    }
    void OnEnd(const osimage::ImageRecord& end) override
    {
        std::printf("%8s  0x%08" PRIX32 "  0x%08" PRIX32 "  0x%08" PRIX32 "\n", "end", end.address, end.length,
                    end.checksum);
        std::printf("%" PRIu32 " records, %" PRIu64 " bytes of data\n", records_, total_);
    }
    bool OnFault(const osimage::ImageFault& fault) override
    {
        faults_.push_back(osimage::Describe(fault));
        faulty_ = fault.record.index;
        return true;
    }

    const std::vector<std::string>& faults() const { return faults_; }

private:
    osimage::ImageHeader header_;
    std::uint64_t total_ = 0;
    std::uint32_t records_ = 0;
    std::uint32_t faulty_ = 0;
    std::vector<std::string> faults_;
};

// Exits 0 when the reader reports no fault, 1 when it reports any, and 2 when the file cannot be
// opened.
int Show(const char* path)
{
    osimage::FileInput file(path);
    if (!file.IsOpen()) {
        std::fprintf(stderr, "kv7700-image: cannot open %s\n", path);
        return 2;
    }
    Listing listing;
    osimage::CheckImage(file, &listing);
    if (listing.faults().empty()) {
        std::puts("the OS image page would write this image");
        return 0;
    }
    std::puts("the OS image page would refuse this image:");
    for (const std::string& fault : listing.faults())
        std::printf("  %s\n", fault.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // make passes on everything after its own name, while show needs exactly one path; any other
    // shape gets the usage text.
    if (argc >= 2 && std::strcmp(argv[1], "make") == 0)
        return Make(argc - 2, argv + 2);
    if (argc == 3 && std::strcmp(argv[1], "show") == 0)
        return Show(argv[2]);
    return Usage();
}
