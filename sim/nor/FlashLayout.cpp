#include "sim/nor/FlashLayout.h"

#include <algorithm>
#include <charconv>

namespace norsim {

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::optional<unsigned> Number(std::string_view s)
{
    s = Trim(s);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

} // namespace

std::uint64_t FlashLayout::size() const
{
    std::uint64_t total = 0;
    for (const BankLayout& bank : banks)
        total += bank.span();
    return total;
}

FlashLayout UniformLayout(const ChipModel& chip, unsigned interleave, unsigned bankCount)
{
    BankLayout bank{chip, interleave};
    if (bankCount == 0)
        bankCount = static_cast<unsigned>(std::max<std::uint64_t>(1, kWindowSize / bank.span()));
    FlashLayout layout;
    layout.banks.assign(bankCount, bank);
    return layout;
}

std::optional<FlashLayout> ParseFlashLayout(std::string_view description)
{
    struct Group {
        BankLayout bank;
        std::optional<unsigned> count;
    };
    std::vector<Group> groups;
    while (!description.empty()) {
        const std::size_t comma = description.find(',');
        std::string_view text = Trim(description.substr(0, comma));
        description = comma == std::string_view::npos ? std::string_view{} : description.substr(comma + 1);

        Group group;
        if (const std::size_t star = text.find('*'); star != std::string_view::npos) {
            group.count = Number(text.substr(star + 1));
            if (!group.count || *group.count == 0)
                return std::nullopt;
            text = Trim(text.substr(0, star));
        }
        const std::size_t x = text.find_first_of("xX");
        if (x == std::string_view::npos)
            return std::nullopt;
        const auto interleave = Number(text.substr(0, x));
        auto chip = FindChipModel(Trim(text.substr(x + 1)));
        if (!interleave || !chip)
            return std::nullopt;
        group.bank = BankLayout{std::move(*chip), *interleave};
        groups.push_back(std::move(group));
    }
    if (groups.empty())
        return std::nullopt;

    if (groups.size() == 1 && !groups.front().count)
        return UniformLayout(groups.front().bank.chip, groups.front().bank.interleave);
    FlashLayout layout;
    for (const Group& group : groups)
        layout.banks.insert(layout.banks.end(), group.count.value_or(1), group.bank);
    return layout;
}

} // namespace norsim
