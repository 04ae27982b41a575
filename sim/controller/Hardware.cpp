/*
 * Parses the hardware description into a Hardware. Each line is "name = value", with '#' starting
 * a comment. Each name may appear once, and all fifteen names are required. Parser writes its
 * first failure, with its line, into the caller's HardwareError and stops there. Most settings are
 * checked as they are read, but the RAM checks that involve several settings wait until the end,
 * because the lines may come in any order. LoadHardware reads a file whole, DefaultHardwareText
 * gives the text written into a new folder, and Describe formats an error.
 */
#include "sim/controller/Hardware.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/nor/FlashLayout.h"

namespace kv7700 {

namespace {

// Must itself pass Parser, since a folder without a description gets this text and it is parsed
// straight away.
constexpr std::string_view kDefault = R"(# The simulated KV7700: its hardware, one setting per line ("name = value").
# Edit it while Cormadil is not running; the next start uses it. A line that
# is not understood stops the start with its line number.

# I/O slots 1 to 7. A module is given by its model number (the platform
# library reports the model less 6600 as the module code), "empty" leaves
# the slot free. "6600 <model>" is a serially addressed 52R module: the
# library names it "6600" and the module itself answers <model> (at most
# five characters) over the backplane serial port COM1.
#
# Serial port modules (code = model less 6600):
#   6712  code 112  2 ports RS232      6742  code 142  2 ports RS485
#   6714  code 114  4 ports RS232      6744  code 144  4 ports RS485
# Port 1 to 4 of a module answers at I/O base <slot base> + 0x40, + 0x60,
# + 0x80, + 0xA0; the slot bases of slots 1 to 7 are 0x08000100, 0x08000200,
# 0x08000300, 0x08000800, 0x08000900, 0x08000A00, 0x08000B00. The backplane
# gives the slot serial ports the system interrupts 0x2C to 0x2F. At each
# start, a driver key under HKEY_LOCAL_MACHINE\Drivers\BuiltIn with "Dll"
# "ms2_serial.dll", "Prefix" "COM" and "Index" 5 to 8 brings up that COM
# port when its "IoBase" is a port of a module here and its "SysIntr" one of
# those interrupts; otherwise the port stays down, as on a controller
# without the module. A port that is up is a serial line whose far end,
# where a device would be plugged in, is the controller folder's
# run/com5-far (to run/com8-far): open it with a terminal program such as
# picocom, or read it with cat and write it with printf.
slot 1 = 6712
slot 2 = 6600 52R81
slot 3 = 6742
slot 4 = 6620
slot 5 = 6631
slot 6 = empty
slot 7 = empty

# The controller's identity.
serial number = 4B 37 37 30 00 01 23 45
os version = Windows CE 6.0 R3 KV7700 2.04.11
sdk version = TalPlatformSDK 3.20

# NOR flash: <chips side by side: 1, 2 or 4>x<part>, on a bus of at most
# 32 bits. One group fills the 32 MiB flash window with banks; several
# groups are comma-separated, each with its bank count ("*2"), and together
# fit the window. Parts: 28F128J3, 28F256J3, 28F128J3A, S29GL256P,
# S29GL128P, Am29LV640MH, Am29LV160MB, Am29F016D; "/x8" or "/x32" after a
# part changes its bus width.
flash = 2x28F128J3

# RAM: page size in bytes (a power of two from 256 to 1048576), pages in
# all (16 MiB to 4 GiB of RAM; "ram page size = 65536" with
# "ram pages = 65536" is 4 GiB), pages given to storage at start, and the
# storage page counts the platform refuses to set (ranges a-b, or none).
# Storage keeps 3 MiB in use and programs 12 MiB, whatever the division.
ram page size = 4096
ram pages = 16384
ram storage pages = 4096
ram refused storage pages = 6000-6500, 9000-16384
)";

// Text made only of spaces gives an empty string. Each char is cast to unsigned char before
// isspace. This also removes a trailing '\r' left by CRLF lines.
std::string Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Splits on runs of whitespace, so "6600   52R81" gives two words.
std::vector<std::string> Words(std::string_view s)
{
    std::vector<std::string> words;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Fails unless the whole text is a number: "", "12x", "+5", " 5", and values that overflow T are
// all refused.
template <class T>
bool Number(std::string_view text, T& value, int base = 10)
{
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

class Parser {
public:
    explicit Parser(HardwareError& error) : error_(error) {}

    std::optional<Hardware> Parse(std::string_view text)
    {
        std::istringstream in{std::string(text)};
        std::string raw;
        for (int line = 1; std::getline(in, raw); ++line) {
            // '#' starts a comment anywhere on the line, so no value can contain '#'.
            std::string body = Trim(raw.substr(0, raw.find('#')));
            if (body.empty())
                continue;
            const size_t equals = body.find('=');
            if (equals == std::string::npos)
                return Fail(line, "expected \"name = value\", found \"" + body + "\"");
            std::string name = Trim(body.substr(0, equals));
            // Names are lowercased, so "Slot 1" and "slot 1" are the same setting and count as a
            // duplicate.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const std::string value = Trim(body.substr(equals + 1));
            if (seen_.count(name))
                return Fail(line, "\"" + name + "\" is given twice (first on line " + std::to_string(seen_[name]) + ")");
            seen_[name] = line;
            if (!Setting(line, name, value))
                return std::nullopt;
        }
        for (const char* required : {"slot 1", "slot 2", "slot 3", "slot 4", "slot 5", "slot 6", "slot 7",
                                     "serial number", "os version", "sdk version", "flash", "ram page size",
                                     "ram pages", "ram storage pages", "ram refused storage pages"}) {
            if (!seen_.count(required))
                return Fail(0, std::string("the setting \"") + required + "\" is missing");
        }
        // Hands back a copy of hw_ only after the RAM cross-checks pass.
        return CheckRam() ? std::optional<Hardware>(hw_) : std::nullopt;
    }

private:
    // Returns nullopt so that Parse can return it directly.
    std::nullopt_t Fail(int line, std::string message)
    {
        error_ = {line, std::move(message)};
        return std::nullopt;
    }

    bool Bad(int line, std::string message)
    {
        Fail(line, std::move(message));
        return false;
    }

    bool Setting(int line, const std::string& name, const std::string& value)
    {
        // Any name starting "slot " goes to Slot, which refuses numbers outside 1 to 7.
        if (name.rfind("slot ", 0) == 0)
            return Slot(line, name, value);
        if (name == "serial number")
            return Serial(line, value);
        if (name == "os version" || name == "sdk version") {
            // 79 characters at most; longer text stops the start at this line.
            if (value.size() > 79)
                return Bad(line, "the text is longer than 79 characters");
            (name == "os version" ? hw_.osVersion : hw_.sdkVersion) = value;
            return true;
        }
        if (name == "flash") {
            // A layout no bus can carry is this line's fault, not the flash contents'.
            std::string fault;
            // Parsed here only to check it; the text and its line are kept so that a later flash
            // error can point back to this line.
            if (!norsim::ParseFlashLayout(value, &fault))
                return Bad(line, "flash layout \"" + value + "\": " + fault);
            hw_.flash = value;
            hw_.flashLine = line;
            return true;
        }
        if (name == "ram page size") {
            std::uint32_t n = 0;
            // n & (n - 1) is zero only for a power of two: 4096 & 4095 = 0, but 4000 fails. The
            // lower bound keeps n above zero.
            if (!Number(value, n) || n < kMinPageSize || n > kMaxPageSize || (n & (n - 1)) != 0)
                return Bad(line, "expected a page size in bytes, a power of two from " + std::to_string(kMinPageSize) +
                                     " to " + std::to_string(kMaxPageSize) + ", found \"" + value + "\"");
            hw_.pageSize = n;
            return true;
        }
        if (name == "ram pages" || name == "ram storage pages") {
            std::uint32_t n = 0;
            // Only zero is refused here; the upper limits are checked in CheckRam, once all the
            // RAM settings are known.
            if (!Number(value, n) || n == 0)
                return Bad(line, "expected a positive number, found \"" + value + "\"");
            (name == "ram pages" ? hw_.totalPages : hw_.storagePages) = n;
            return true;
        }
        if (name == "ram refused storage pages")
            return Refused(line, value);
        return Bad(line, "unknown setting \"" + name + "\"");
    }

    bool Slot(int line, const std::string& name, const std::string& value)
    {
        int slot = 0;
        // Reads the number after "slot ". "slot 8" and "slot x" are refused.
        if (!Number(std::string_view(name).substr(5), slot) || slot < 1 || slot > 7)
            return Bad(line, "slots are numbered 1 to 7, found \"" + name + "\"");
        const std::vector<std::string> words = Words(value);
        SlotModule& m = hw_.slots[static_cast<size_t>(slot)];
        // "empty" leaves the slot as it is by default, so its present flag is never set.
        if (words.size() == 1 && words[0] == "empty")
            return true;
        int model = 0;
        if (words.empty() || !Number(words[0], model) || model < 6600 || model > 9999)
            return Bad(line, "expected \"empty\" or a model number from 6600 to 9999, found \"" + value + "\"");
        // Only 6600 takes a second word: the answer its module gives, at most 5 characters.
        if (model == 6600) {
            if (words.size() != 2 || words[1].size() > 5)
                return Bad(line, "a 6600 slot needs the model its module answers, at most five characters");
            m.answers = words[1];
        } else if (words.size() != 1) {
            return Bad(line, "only a 6600 slot takes a second word");
        }
        m.present = true;
        // Example: 6712 gives code 112, which ComPorts knows as a 2-port RS232 module.
        m.code = model - 6600;
        m.name = words[0];
        return true;
    }

    bool Serial(int line, const std::string& value)
    {
        const std::vector<std::string> words = Words(value);
        // Exactly eight words, each one or two hex digits: "4B" and "0" are accepted, "0x4B" is
        // refused.
        if (words.size() != 8)
            return Bad(line, "the serial number is eight hexadecimal bytes");
        for (size_t i = 0; i < 8; ++i) {
            unsigned byte = 0;
            if (words[i].size() > 2 || !Number(words[i], byte, 16))
                return Bad(line, "\"" + words[i] + "\" is not a hexadecimal byte");
            hw_.serialNumber[i] = static_cast<std::uint8_t>(byte);
        }
        return true;
    }

    bool Refused(int line, const std::string& value)
    {
        if (value == "none")
            return true;
        std::istringstream in(value);
        // Comma-separated items. "6000-6500, 9000-16384" gives two ranges; a single "7000" becomes
        // the range 7000 to 7000. An empty item is refused.
        for (std::string item; std::getline(in, item, ',');) {
            item = Trim(item);
            const size_t dash = item.find('-');
            RefusedRange r{};
            // A range whose first count is above its last is refused.
            const bool ok = dash == std::string::npos
                                ? Number(item, r.first) && (r.last = r.first, true)
                                : Number(Trim(item.substr(0, dash)), r.first) &&
                                      Number(Trim(item.substr(dash + 1)), r.last) && r.first <= r.last;
            if (!ok)
                return Bad(line, "expected \"none\" or page counts and ranges like \"6000-6500\", found \"" + item +
                                       "\"");
            hw_.refusedStoragePages.push_back(r);
        }
        return true;
    }

    // The RAM settings together: they may stand in any order.
    bool CheckRam()
    {
        // Multiplied in 64 bits: 65536 × 65536 = 4 GiB would overflow 32 bits. The default 4096 ×
        // 16384 is 64 MiB.
        const std::uint64_t bytes = std::uint64_t{hw_.pageSize} * hw_.totalPages;
        if (bytes < kMinRamBytes || bytes > kMaxRamBytes)
            return Bad(seen_["ram pages"], std::to_string(hw_.totalPages) + " pages of " + std::to_string(hw_.pageSize) +
                                               " bytes are " + std::to_string(bytes) +
                                               " bytes; the controller has from 16 MiB to 4 GiB of RAM");
        if (hw_.storagePages > hw_.totalPages)
            return Bad(seen_["ram storage pages"], "more storage pages than pages in all");
        // The division decides which storage page counts leave both storage and programs their
        // pages in use. The message prints the allowed range.
        const RamDivision ram = hw_.Ram();
        if (!ram.Holds(hw_.storagePages))
            return Bad(seen_["ram storage pages"],
                       "storage keeps " + std::to_string(ram.storageInUsePages()) + " pages and programs " +
                           std::to_string(ram.programInUsePages()) + " in use: storage pages from " +
                           std::to_string(ram.storageInUsePages()) + " to " +
                           std::to_string(hw_.totalPages - ram.programInUsePages()));
        // Since first ≤ last was checked when the range was read, checking last alone keeps the
        // whole range within the total pages.
        for (const RefusedRange& r : hw_.refusedStoragePages) {
            if (r.last > hw_.totalPages)
                return Bad(seen_["ram refused storage pages"],
                           "the refused page counts lie within the " + std::to_string(hw_.totalPages) +
                               " pages in all, found " + std::to_string(r.last));
        }
        return true;
    }

    // A reference: the Parser must not outlive the caller's HardwareError.
    HardwareError& error_;
    Hardware hw_;
    // Maps each lowercased name to the line it first appeared on. Duplicate messages and the RAM
    // errors read their line numbers from here.
    std::map<std::string, int> seen_;
};

}  // namespace

// Ranges include both ends, so with 6000-6500 both 6000 and 6500 are refused.
bool Hardware::Refuses(std::uint32_t storage) const
{
    return std::any_of(refusedStoragePages.begin(), refusedStoragePages.end(),
                       [&](const RefusedRange& r) { return storage >= r.first && storage <= r.last; });
}

std::optional<Hardware> ParseHardware(std::string_view text, HardwareError& error)
{
    // A new Parser for each call, so seen_ and hw_ never carry over between texts.
    return Parser(error).Parse(text);
}

std::optional<Hardware> LoadHardware(const std::filesystem::path& path, HardwareError& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = {0, "cannot read the file"};
        return std::nullopt;
    }
    std::ostringstream text;
    // Reads the whole file in binary, which keeps each '\r'; Trim removes it later.
    text << in.rdbuf();
    return ParseHardware(text.str(), error);
}

std::string_view DefaultHardwareText() { return kDefault; }

std::string Describe(const HardwareError& error, const std::string& file)
{
    // Appended piece by piece: GCC 12 at -O3 takes the chained temporaries
    // for an overlapping copy (-Wrestrict), which stops the optimised build.
    std::string text = file;
    // Example: "hardware.txt:12: unknown setting ..." when there is a line, and "hardware.txt:
    // ..." when the line is 0.
    if (error.line > 0) {
        text += ':';
        text += std::to_string(error.line);
    }
    text += ": ";
    text += error.message;
    return text;
}

}  // namespace kv7700
