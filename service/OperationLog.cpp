/*
 * Builds operation log lines in logfmt (space-separated key=value pairs, one line per entry) and
 * appends them to a file. ReadFileFacts gives a file's size and a checksum. The checksum is either
 * read as 4 bytes stored in the file or computed over the whole file through the shared transfer
 * buffer. LogfmtValue escapes one value. FormatLogLine joins an entry's fields in a fixed order,
 * with '-' for absent ones. AppendLogLine adds the finished line to the log.
 */
#include "service/OperationLog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "backup/CheckSum.h"
#include "backup/FileOwner.h"
#include "backup/TransferBuffer.h"

namespace service {

namespace {

std::uint32_t Packed(const std::array<std::uint8_t, 4>& bytes)
{
    // Big-endian: the bytes 0x12, 0x34, 0x56, 0x78 give 0x12345678.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::string Printed(const char* format, auto... values)
{
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string Seconds(std::uint64_t microseconds)
{
    // 1,234,567 microseconds print as 1.234s: whole seconds, then milliseconds padded to three
    // digits.
    return Printed("%" PRIu64 ".%03us", microseconds / 1'000'000, static_cast<unsigned>(microseconds / 1000 % 1000));
}

}  // namespace

FileFacts ReadFileFacts(const char* path, std::optional<std::uint32_t> contentSize)
{
    FileFacts facts;
    File file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return facts;
    const long size = std::ftell(file.get());
    if (size < 0)
        return facts;
    facts.size = static_cast<std::uint64_t>(size);
    // With contentSize given, the checksum is the 4 bytes stored at that offset, not a recomputed
    // one; if they cannot be read, only the size is reported.
    if (contentSize) {
        std::array<std::uint8_t, 4> stored{};
        if (std::fseek(file.get(), static_cast<long>(*contentSize), SEEK_SET) == 0
            && std::fread(stored.data(), 1, stored.size(), file.get()) == stored.size())
            facts.checkSum = Packed(stored);
        return facts;
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        return facts;
    CheckSum sum;
    std::uint64_t offset = 0;
    // A read error ends the loop just as end of file does; the ferror check below then leaves the
    // checksum unset.
    while (const std::size_t n = std::fread(theTransferBuffer, 1, TRANSFER_BUFFER_SIZE, file.get())) {
        sum.Fold(theTransferBuffer, n, offset);
        offset += n;
    }
    if (!std::ferror(file.get()))
        facts.checkSum = Packed(sum.bytes());
    return facts;
}

namespace {

// A character of 8-bit text as UTF-8 (the 8-bit text's characters are the
// first 256 of Unicode).
void AppendUtf8(std::string& out, unsigned char c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// C0 controls, DEL and the C1 controls (U+0085 ends a line for some
// readers).
bool IsControl(unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string LogfmtValue(std::string_view text)
{
    // A value is quoted when it is empty or holds a space, '=', a quote, a backslash or a control
    // character, so a reader can split the line on spaces.
    const bool quote = text.empty() || std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '=' || c == '"' || c == '\\' || IsControl(static_cast<unsigned char>(c));
    });
    std::string value;
    if (quote)
        value += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': value += "\\\""; break;
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\r': value += "\\r"; break;
        case '\t': value += "\\t"; break;
        default:
            if (IsControl(byte))
                value += Printed("\\u%04X", static_cast<unsigned>(byte));
            else
                AppendUtf8(value, byte);
        }
    }
    if (quote)
        value += '"';
    return value;
}

std::string FormatLogLine(const LogEntry& entry)
{
    std::string line = "time=" + LogfmtValue(entry.time);
    line += " serial=" + LogfmtValue(entry.serial);
    if (!entry.run.empty())
        line += " run=" + LogfmtValue(entry.run);
    line += " verb=" + LogfmtValue(entry.verb);
    line += " file=" + LogfmtValue(entry.file);
    // Absent optional fields print '-', so every line carries the same keys; the only exception is
    // run, which is left out when empty.
    line += " size=" + (entry.facts.size ? Printed("%" PRIu64, *entry.facts.size) : std::string("-"));
    line += " checksum=" + (entry.facts.checkSum ? Printed("%08" PRIX32, *entry.facts.checkSum) : std::string("-"));
    if (entry.blocks) {
        line += Printed(" os-blocks=%" PRIu32 " registry-blocks=%" PRIu32, entry.blocks->osImageBlocks,
                        entry.blocks->registryBlocks);
        line += " chip=" + Seconds(entry.blocks->chipMicroseconds);
    } else {
        line += " os-blocks=- registry-blocks=- chip=-";
    }
    // wall is kept in milliseconds, so it is scaled to microseconds for Seconds; 2500 ms prints as
    // 2.500s.
    line += " wall=" + Seconds(entry.wallMilliseconds * 1000);
    line += Printed(" code=%d", entry.code);
    line += " result=" + LogfmtValue(entry.result);
    return line + '\n';
}

bool AppendLogLine(const char* path, std::string_view line)
{
    File log(path != nullptr ? std::fopen(path, "ab") : nullptr);
    if (!log)
        return false;
    const bool written = std::fwrite(line.data(), 1, line.size(), log.get()) == line.size();
    // The result of fclose counts too, since buffered data can fail to reach the file only when it
    // is closed.
    return std::fclose(log.release()) == 0 && written;
}

}  // namespace service
