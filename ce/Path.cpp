/*
 * Turns wide paths into 8-bit ones by keeping each character's low byte, and checks that nothing
 * is lost.
 */
#include "ce/Path.h"

namespace ce {

bool ToNarrowPath(std::wstring_view wide, char* buffer, std::size_t size)
{
    // Three characters need a size of at least 4, for the terminator.
    if (buffer == nullptr || wide.size() + 1 > size)
        return false;
    for (std::size_t i = 0; i < wide.size(); ++i)
        buffer[i] = static_cast<char>(wide[i] & 0xFF);
    buffer[wide.size()] = '\0';
    return true;
}

bool IsEightBitText(std::wstring_view wide)
{
    for (wchar_t c : wide)
        if (static_cast<unsigned>(c) > 0xFF)
            return false;
    return true;
}

}  // namespace ce
