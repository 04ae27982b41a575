/*
 * Keeps a registry tree in a flash region as two copies, so that an interrupted save leaves the
 * previous one readable. Encode and Decode turn a tree into a little-endian byte stream and back.
 * SaveRegistry splits the region into two copies and writes the stream, behind a header carrying a
 * sequence number and CRCs, into the older or broken copy. LoadRegistry takes the intact copy with
 * the highest sequence. The header is programmed last, so a copy whose erase or payload program
 * stopped part way never passes the intact check.
 */
#include "sim/controller/RegistryImage.h"

#include <array>
#include <cstring>

#include "flash/FlashDriver.h"
#include "flash/FlashMap.h"

namespace kv7700 {

namespace {

// The subtrees OwnedSubtrees hands out, each a root and a path under it.
constexpr OwnedSubtree kOwned[] = {
    {Root::LocalMachine, u"Comm"},
    {Root::LocalMachine, u"Drivers"},
    {Root::LocalMachine, u"Init"},
    {Root::LocalMachine, u"NORVEX"},
    {Root::LocalMachine, u"SOFTWARE\\Geode"},
    {Root::LocalMachine, u"SOFTWARE\\Microsoft\\FontLink"},
    {Root::CurrentUser, u"ControlPanel"},
};

constexpr std::uint32_t kMagic = 0x4752564B;  // "KVRG"
constexpr std::uint32_t kFormat = 1;
constexpr std::uint32_t kHeaderSize = 32;

// Read from and written to flash as raw 32-bit words, so its size must stay kHeaderSize. Sequence
// grows by one per save and decides which copy is newer; length and payloadCrc cover the bytes
// after the header.
struct Header {
    std::uint32_t magic;
    std::uint32_t format;
    std::uint32_t sequence;
    std::uint32_t length;
    std::uint32_t payloadCrc;
    std::uint32_t headerCrc;  // of the five words above
    std::uint32_t reserved[2];
};
static_assert(sizeof(Header) == kHeaderSize);

// Table-driven reflected CRC-32 with an all-ones start and final XOR; the table is built once, on
// the first call.
std::uint32_t Crc32(const std::uint8_t* data, size_t size)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Covers only the first 20 bytes, magic through payloadCrc, so the value held in headerCrc never
// affects its own check.
std::uint32_t HeaderCrc(const Header& h) { return Crc32(reinterpret_cast<const std::uint8_t*>(&h), 20); }

// Appends values little-endian: U32(0x12345678) gives bytes 78 56 34 12. Text writes a 32-bit
// count of UTF-16 units, then each unit.
class Writer {
public:
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v)
    {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void Text(const std::u16string& s)
    {
        U32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s)
            U16(c);
    }
    std::vector<std::uint8_t> bytes;
};

// Reads back what Writer writes. Every read first checks the bytes left, so a truncated stream
// makes the read return false instead of running past the span.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    bool U8(std::uint8_t& v) { return Take(1) && (v = b_[at_ - 1], true); }
    bool U16(std::uint16_t& v)
    {
        if (!Take(2))
            return false;
        v = static_cast<std::uint16_t>(b_[at_ - 2] | (b_[at_ - 1] << 8));
        return true;
    }
    bool U32(std::uint32_t& v)
    {
        std::uint16_t lo = 0, hi = 0;
        if (!U16(lo) || !U16(hi))
            return false;
        v = lo | (std::uint32_t{hi} << 16);
        return true;
    }
    bool Text(std::u16string& s)
    {
        std::uint32_t n = 0;
        // The count is checked against the bytes left before the resize, so a corrupt huge count
        // fails without allocating, and the U16 reads below always have their bytes.
        if (!U32(n) || n > (b_.size() - at_) / 2)
            return false;
        s.resize(n);
        for (auto& c : s) {
            std::uint16_t u = 0;
            U16(u);
            c = static_cast<char16_t>(u);
        }
        return true;
    }
    bool Bytes(std::vector<std::uint8_t>& out, std::uint32_t n)
    {
        if (n > b_.size() - at_)
            return false;
        out.assign(b_.begin() + static_cast<long>(at_), b_.begin() + static_cast<long>(at_ + n));
        at_ += n;
        return true;
    }
    bool AtEnd() const { return at_ == b_.size(); }

private:
    bool Take(size_t n)
    {
        if (n > b_.size() - at_)
            return false;
        at_ += n;
        return true;
    }
    std::span<const std::uint8_t> b_;
    size_t at_ = 0;
};

// The two copies: the region split at the erase block boundary nearest its
// middle, so erasing one copy never touches the other.
struct Copies {
    std::uint32_t start[2];
    std::uint32_t size[2];
};

// Probes chips from FLASH_BASE one bank (chip size times interleave) at a time until it reaches
// the bank holding REGISTRY_REGION_START. It then walks that bank's erase blocks and keeps the
// block boundary inside the region that lies nearest its middle.
std::optional<Copies> FindCopies()
{
    FlashGeometry g{};
    std::uint32_t bank = FLASH_BASE;
    if (!FlashProbe(bank, g))
        return std::nullopt;
    // Each step probes again, so the next bank's own geometry is used for the following step.
    while (REGISTRY_REGION_START - bank >= g.chipSize * g.interleave) {
        bank += g.chipSize * g.interleave;
        if (!FlashProbe(bank, g))
            return std::nullopt;
    }
    const std::uint32_t end = REGISTRY_REGION_START + REGISTRY_REGION_SIZE;
    const std::uint32_t middle = REGISTRY_REGION_START + REGISTRY_REGION_SIZE / 2;
    std::uint32_t best = 0;
    std::uint32_t at = bank;
    for (std::uint32_t r = 0; r < g.regionCount && at < end; ++r) {
        for (std::uint32_t b = 0; b < g.blockCount[r] && at < end; ++b) {
            at += g.blockSize[r] * g.interleave;
            const auto distance = [&](std::uint32_t x) { return x > middle ? x - middle : middle - x; };
            // A boundary at the region's start or end splits nothing. best == 0 means none found
            // yet, and on a tie the earlier boundary stays.
            if (at > REGISTRY_REGION_START && at < end && (best == 0 || distance(at) < distance(best)))
                best = at;
        }
    }
    // With no boundary inside the region, both copies would share an erase block.
    if (best == 0)
        return std::nullopt;
    return Copies{{REGISTRY_REGION_START, best}, {best - REGISTRY_REGION_START, end - best}};
}

// A copy is intact only if magic, format and header CRC match, its length fits the copy after the
// header, and the payload read back has the recorded CRC. The payload is handed out only when
// asked for.
std::optional<Header> IntactHeader(std::uint32_t start, std::uint32_t capacity, std::vector<std::uint8_t>* payload)
{
    Header h{};
    if (!FlashRead(FLASH_BASE, start, kHeaderSize, &h) || h.magic != kMagic || h.format != kFormat ||
        h.headerCrc != HeaderCrc(h) || h.length > capacity - kHeaderSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(h.length);
    if (!FlashRead(FLASH_BASE, start + kHeaderSize, h.length, bytes.data()) ||
        Crc32(bytes.data(), bytes.size()) != h.payloadCrc)
        return std::nullopt;
    if (payload != nullptr)
        *payload = std::move(bytes);
    return h;
}

}  // namespace

std::span<const OwnedSubtree> OwnedSubtrees() { return kOwned; }

// Writes the key count. Each key follows as its root byte, path and value count, and each value as
// its name, type, data length and raw data.
std::vector<std::uint8_t> Encode(const RegistryTree& tree)
{
    Writer w;
    w.U32(static_cast<std::uint32_t>(tree.keys.size()));
    for (const RegistryKey& key : tree.keys) {
        w.U8(static_cast<std::uint8_t>(key.root));
        w.Text(key.path);
        w.U32(static_cast<std::uint32_t>(key.values.size()));
        for (const RegistryValue& v : key.values) {
            w.Text(v.name);
            w.U32(v.type);
            w.U32(static_cast<std::uint32_t>(v.data.size()));
            w.bytes.insert(w.bytes.end(), v.data.begin(), v.data.end());
        }
    }
    return std::move(w.bytes);
}

// Mirrors Encode. Any short read, a root other than 0 or 1, or bytes left after the last key
// rejects the whole stream.
std::optional<RegistryTree> Decode(std::span<const std::uint8_t> bytes)
{
    Reader r(bytes);
    RegistryTree tree;
    std::uint32_t keys = 0;
    if (!r.U32(keys))
        return std::nullopt;
    for (std::uint32_t k = 0; k < keys; ++k) {
        RegistryKey key;
        std::uint8_t root = 0;
        std::uint32_t values = 0;
        if (!r.U8(root) || root > 1 || !r.Text(key.path) || !r.U32(values))
            return std::nullopt;
        key.root = static_cast<Root>(root);
        for (std::uint32_t i = 0; i < values; ++i) {
            RegistryValue v;
            std::uint32_t size = 0;
            if (!r.Text(v.name) || !r.U32(v.type) || !r.U32(size) || !r.Bytes(v.data, size))
                return std::nullopt;
            key.values.push_back(std::move(v));
        }
        tree.keys.push_back(std::move(key));
    }
    if (!r.AtEnd())
        return std::nullopt;
    return tree;
}

SaveResult SaveRegistry(const RegistryTree& tree)
{
    const auto copies = FindCopies();
    if (!copies)
        return SaveResult::NoTwoCopies;
    const std::vector<std::uint8_t> payload = Encode(tree);
    std::optional<Header> current[2];
    for (int i = 0; i < 2; ++i)
        current[i] = IntactHeader(copies->start[i], copies->size[i], nullptr);

    // Overwrite the older copy (or a broken one), never the newest intact one.
    int target = 0;
    // With no intact copy, copy 0 is written with sequence 1; with one, the other is written with
    // its sequence plus one. Sequences 4 and 7 send the save to copy 0 as 8.
    std::uint32_t sequence = 1;
    if (current[0] && current[1]) {
        target = current[0]->sequence < current[1]->sequence ? 0 : 1;
        sequence = std::max(current[0]->sequence, current[1]->sequence) + 1;
    } else if (current[0] || current[1]) {
        target = current[0] ? 1 : 0;
        sequence = (current[0] ? current[0]->sequence : current[1]->sequence) + 1;
    }
    // Checked against the chosen copy's size, since the boundary nearest the middle can leave the
    // two copies unequal.
    if (payload.size() > copies->size[target] - kHeaderSize)
        return SaveResult::TooLarge;

    Header h{kMagic, kFormat, sequence, static_cast<std::uint32_t>(payload.size()),
             Crc32(payload.data(), payload.size()), 0, {0, 0}};
    h.headerCrc = HeaderCrc(h);
    const std::uint32_t start = copies->start[target];
    // Erase, then payload, then header: until the header is programmed this copy fails
    // IntactHeader, and LoadRegistry still finds the other one.
    if (!OALFlashErase(FLASH_BASE, start, copies->size[target]))
        return SaveResult::FlashFailed;
    if (!payload.empty() && !FlashProgram(FLASH_BASE, start + kHeaderSize, static_cast<std::uint32_t>(payload.size()),
                                          payload.data()))
        return SaveResult::FlashFailed;
    if (!FlashProgram(FLASH_BASE, start, kHeaderSize, &h))
        return SaveResult::FlashFailed;
    return SaveResult::Saved;
}

std::optional<RegistryTree> LoadRegistry()
{
    const auto copies = FindCopies();
    if (!copies)
        return std::nullopt;
    std::optional<Header> best;
    std::vector<std::uint8_t> bestPayload;
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint8_t> payload;
        const auto h = IntactHeader(copies->start[i], copies->size[i], &payload);
        // Only a strictly greater sequence replaces the best, so on equal sequences copy 0 is
        // used.
        if (h && (!best || h->sequence > best->sequence)) {
            best = h;
            bestPayload = std::move(payload);
        }
    }
    if (!best)
        return std::nullopt;
    // A payload whose CRC matched but which fails to decode gives nothing, even when the other
    // copy is intact.
    return Decode(bestPayload);
}

}  // namespace kv7700
