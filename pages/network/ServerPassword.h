#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The password that the controller's FTP and Telnet servers share, in the
// form the servers read it: each UTF-16 code unit with its low byte XORed
// with a fixed six-byte key (the high byte unchanged), 16 bits little-endian,
// no terminator. The servers' own format, weak as it is: it must not change.
std::vector<BYTE> ScramblePassword(std::wstring_view password);

// The first `units` code units of a scrambled password, or fewer when
// `scrambled` holds fewer.
std::wstring UnscramblePassword(const std::vector<BYTE>& scrambled, std::size_t units);
