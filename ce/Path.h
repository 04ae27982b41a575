#pragma once

#include <cstddef>
#include <string_view>

namespace ce {

// File routines take 8-bit paths made by keeping the low byte of each
// character. A text that does not fit `size` bytes with its terminator is
// refused (false) and the buffer is left as it was: the caller reports it.
bool ToNarrowPath(std::wstring_view wide, char* buffer, std::size_t size);

// True when every character survives that conversion: none lies above 0xFF,
// where dropping the high byte would name another file.
bool IsEightBit(std::wstring_view wide);

}  // namespace ce
