/*
 * Converts the shared server password to its stored bytes and back. XOR with a key byte chosen by
 * position undoes itself, so both directions share Scramble.
 */
#include "pages/network/ServerPassword.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<BYTE, 6> kKey{0x3C, 0x71, 0x9E, 0x0B, 0xD2, 0x64};

wchar_t Scramble(wchar_t unit, std::size_t index)
{
    return static_cast<wchar_t>(unit ^ kKey[index % kKey.size()]);
}

}  // namespace

std::vector<BYTE> ScramblePassword(std::wstring_view password)
{
    std::vector<BYTE> scrambled;
    scrambled.reserve(password.size() * 2);
    for (std::size_t i = 0; i < password.size(); ++i) {
        const wchar_t unit = Scramble(password[i], i);
        scrambled.push_back(static_cast<BYTE>(unit & 0xFF));
        scrambled.push_back(static_cast<BYTE>(unit >> 8));
    }
    return scrambled;
}

std::wstring UnscramblePassword(const std::vector<BYTE>& scrambled, std::size_t units)
{
    // A count beyond the data is capped to whole byte pairs: 5 bytes with units 4 give 2 code
    // units, and an odd last byte is ignored.
    units = std::min(units, scrambled.size() / 2);
    std::wstring password;
    password.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const auto unit = static_cast<wchar_t>(scrambled[2 * i] | (scrambled[2 * i + 1] << 8));
        password.push_back(Scramble(unit, i));
    }
    return password;
}
