#pragma once

#include <string>
#include <string_view>

namespace ce {

// 8-bit text (file paths, the platform library's module names, the file
// routines' messages) as wide text, a character for each byte: bytes 0x80
// to 0xFF become U+0080 to U+00FF, the characters that narrowing a path
// (ToNarrowPath) turns back into those bytes.
std::wstring Widen(std::string_view bytes);

// The text swprintf makes of `format` and what follows it, however long.
std::wstring Format(const wchar_t* format, ...);

}  // namespace ce
