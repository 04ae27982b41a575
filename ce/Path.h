#pragma once

#include <cstddef>
#include <string_view>

namespace ce {

// File routines take 8-bit paths made by keeping the low byte of each
// character. A text that does not fit `size` bytes with its terminator is
// refused (false) and the buffer is left as it was: the caller reports it.
bool ToNarrowPath(std::wstring_view wide, char* buffer, std::size_t size);

// True when every character fits in 8 bits, so that keeping the low byte
// names the same file; callers refuse other paths before converting them.
bool IsEightBitText(std::wstring_view wide);

}  // namespace ce
