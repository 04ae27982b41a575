/*
 * Checks banks of chips and parses the text form of a flash layout. ParseFlashLayout splits the
 * description at commas and reads each group's optional bank count, its interleave and its part
 * name. It checks each bank with BankFault and keeps a running total against the 32 MiB window. It
 * then either fills the window through UniformLayout for a lone group without a count, or lists
 * every bank in order. Parsing stops at the first fault, whose reason goes to `fault`.
 */
#include "sim/nor/FlashLayout.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace norsim {

namespace {

// Strips only spaces and tabs.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Accepts plain decimal digits only. An empty string, a sign, hex, trailing text or a value beyond
// 64 bits all give nothing.
std::optional<std::uint64_t> Number(std::string_view s)
{
    s = Trim(s);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Built up in place: GCC 12 at -O3 warns (-Wrestrict) about the inlined
// copies of "\"" + std::string(s), which are sound.
std::string Quoted(std::string_view s)
{
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted += '"';
    quoted += s;
    quoted += '"';
    return quoted;
}

// Picks the largest unit that divides evenly: 33554432 gives "32 MiB", and 1536 gives "1536
// bytes".
std::string Bytes(std::uint64_t size)
{
    constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB;
    if (size % MiB == 0)
        return std::to_string(size / MiB) + " MiB";
    if (size % KiB == 0)
        return std::to_string(size / KiB) + " KiB";
    return std::to_string(size) + " bytes";
}

constexpr unsigned kMaxBusWidth = 4;
constexpr unsigned kMinChipSizeExponent = 7;
constexpr unsigned kMaxChipSizeExponent = 28;

} // namespace

std::uint64_t FlashLayout::size() const
{
    std::uint64_t total = 0;
    for (const BankLayout& bank : banks)
        total += bank.span();
    return total;
}

std::optional<std::string> BankFault(const BankLayout& bank)
{
    const unsigned w = bank.chip.width;
    const unsigned i = bank.interleave;
    // The checks run in order (chip width, interleave, combined bus width, then chip size), and
    // the first that fails is reported.
    if (w != 1 && w != 2 && w != 4)
        return bank.chip.name + " has a " + std::to_string(8 * w) + "-bit bus; a chip has 8, 16 or 32";
    if (i != 1 && i != 2 && i != 4)
        return std::to_string(i) + " chips side by side; a bank has 1, 2 or 4";
    if (w * i > kMaxBusWidth)
        return std::to_string(i) + " x " + bank.chip.name + " make a " + std::to_string(8 * w * i) +
               "-bit bus; the controller's is at most 32 bits";
    // Exponents 7 to 28 are chips of 128 bytes to 256 MiB. The lower bound also keeps span()
    // nonzero, which the window check in ParseFlashLayout divides by.
    if (bank.chip.sizeExponent() < kMinChipSizeExponent || bank.chip.sizeExponent() > kMaxChipSizeExponent)
        return bank.chip.name + ": chip size out of range";
    return std::nullopt;
}

FlashLayout UniformLayout(const ChipModel& chip, unsigned interleave, unsigned bankCount)
{
    BankLayout bank{chip, interleave};
    // A bank of no chips spans nothing: one of it, for the emulator to refuse.
    if (bankCount == 0)
        bankCount = static_cast<unsigned>(std::max<std::uint64_t>(1, bank.span() ? kWindowSize / bank.span() : 1));
    FlashLayout layout;
    layout.banks.assign(bankCount, bank);
    return layout;
}

std::optional<FlashLayout> ParseFlashLayout(std::string_view description, std::string* fault)
{
    // Every error path returns through this, so `fault` is set only on failure, and only when a
    // pointer was given.
    const auto fail = [&](std::string why) -> std::optional<FlashLayout> {
        if (fault != nullptr)
            *fault = std::move(why);
        return std::nullopt;
    };
    struct Group {
        BankLayout bank;
        std::optional<std::uint64_t> count;
    };
    std::vector<Group> groups;
    // Each group is at least one bank of at least one chip, so the window
    // check below ends a long list long before it costs anything.
    std::uint64_t atLeast = 0;
    for (std::string_view rest = description;;) {
        // With no comma left, substr takes the rest of the text as the last group.
        const std::size_t comma = rest.find(',');
        std::string_view text = Trim(rest.substr(0, comma));
        // A blank description gets "no banks". A leading, trailing or doubled comma gets the
        // empty-group message.
        if (text.empty())
            return fail(description.find_first_not_of(" \t") == std::string_view::npos
                            ? "no banks"
                            : "an empty group between commas");

        Group group;
        if (const std::size_t star = text.find('*'); star != std::string_view::npos) {
            group.count = Number(text.substr(star + 1));
            if (!group.count)
                return fail(Quoted(Trim(text.substr(star + 1))) + " is not a bank count");
            if (*group.count == 0)
                return fail(Quoted(text) + " has no banks; a group has at least one");
            text = Trim(text.substr(0, star));
        }
        // The first x or X splits the group: the digits before it are the interleave, and the part
        // name after it may still carry its own "/x32" suffix.
        const std::size_t x = text.find_first_of("xX");
        if (x == std::string_view::npos)
            return fail(Quoted(text) + " is not \"<chips side by side>x<part>\"");
        const auto interleave = Number(text.substr(0, x));
        if (!interleave)
            return fail(Quoted(Trim(text.substr(0, x))) + " is not a count of chips side by side");
        const std::string_view name = Trim(text.substr(x + 1));
        auto chip = FindChipModel(name);
        if (!chip)
            return fail("no part is called " + Quoted(name));
        if (*interleave > kMaxBusWidth)
            return fail(std::to_string(*interleave) + " chips side by side; a bank has 1, 2 or 4");
        group.bank = BankLayout{std::move(*chip), static_cast<unsigned>(*interleave)};
        if (auto why = BankFault(group.bank))
            return fail(std::move(*why));

        const std::uint64_t span = group.bank.span();
        const std::uint64_t banks = group.count.value_or(1);
        // The check is done by division so that nothing overflows. For example,
        // "2x28F128J3,1xAm29F016D" leaves 0 bytes after the first group, so the 2 MiB second group
        // fails with "34 MiB".
        if (banks > (kWindowSize - atLeast) / span) {
            // The total is printed only when it can be computed without wrapping.
            const bool countable = banks <= (std::numeric_limits<std::uint64_t>::max() - atLeast) / span;
            return fail("the banks add up to " + (countable ? Bytes(atLeast + banks * span) : "far more") +
                        ", more than the " + Bytes(kWindowSize) + " flash window");
        }
        atLeast += banks * span;
        groups.push_back(std::move(group));
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }

    // Checked with one bank above, so the banks UniformLayout adds still fit the window.
    if (groups.size() == 1 && !groups.front().count)
        return UniformLayout(groups.front().bank.chip, groups.front().bank.interleave);
    FlashLayout layout;
    for (const Group& group : groups)
        layout.banks.insert(layout.banks.end(), static_cast<std::size_t>(group.count.value_or(1)), group.bank);
    return layout;
}

} // namespace norsim
