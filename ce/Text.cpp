#include "ce/Text.h"

#include <cstdarg>
#include <cwchar>

namespace ce {

namespace {

// Room for every text the program formats; a longer one doubles it.
constexpr std::size_t kFirstRoom = 128;
// A format the runtime refuses outright never fits: past this it is given up
// with what the runtime left.
constexpr std::size_t kMostRoom = std::size_t{1} << 16;

}  // namespace

std::wstring Widen(std::string_view bytes)
{
    std::wstring wide(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    return wide;
}

std::wstring Format(const wchar_t* format, ...)
{
    std::wstring text(kFirstRoom, L'\0');
    for (;;) {
        va_list arguments;
        va_start(arguments, format);
        const int written = vswprintf(text.data(), text.size(), format, arguments);
        va_end(arguments);
        if (written >= 0 && static_cast<std::size_t>(written) < text.size()) {
            text.resize(static_cast<std::size_t>(written));
            return text;
        }
        if (text.size() >= kMostRoom) {
            text.back() = L'\0';
            text.resize(wcslen(text.c_str()));
            return text;
        }
        text.assign(text.size() * 2, L'\0');
    }
}

}  // namespace ce
