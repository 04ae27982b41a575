#include "app/CommandLine.h"

#include <cwctype>

namespace {

constexpr std::wstring_view kServiceSwitch = L"service";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool SameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

}  // namespace

bool AsksForServiceMode(std::wstring_view commandLine)
{
    size_t at = 0;
    while (at < commandLine.size()) {
        while (at < commandLine.size() && IsBlank(commandLine[at]))
            ++at;
        size_t end = at;
        while (end < commandLine.size() && !IsBlank(commandLine[end]))
            ++end;
        std::wstring_view word = commandLine.substr(at, end - at);
        // A shortcut may quote its arguments.
        if (word.size() >= 2 && word.front() == L'"' && word.back() == L'"')
            word = word.substr(1, word.size() - 2);
        if (word.size() > 1 && (word[0] == L'/' || word[0] == L'-') && SameIgnoringCase(word.substr(1), kServiceSwitch))
            return true;
        at = end;
    }
    return false;
}
