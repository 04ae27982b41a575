#include "pages/settings/RegistryDefaults.h"

#include <windows.h>

#include <span>
#include <tuple>

#include "ce/Registry.h"

namespace {

// One value of the set.
struct RegistryDefault {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    DWORD type;           // REG_BINARY (a 16-bit number) or REG_SZ
    WORD number;          // REG_BINARY: two bytes, low byte first
    const wchar_t* text;  // REG_SZ
    DWORD size;           // bytes handed to the registry, terminator included
};

constexpr wchar_t kInit[] = L"Init";
constexpr wchar_t kDesktop[] = L"ControlPanel\\Desktop";
constexpr wchar_t kSystemLink[] = L"SOFTWARE\\Microsoft\\FontLink\\SystemLink";
constexpr wchar_t kWebRoot[] = L"Comm\\HTTPD\\VROOTS\\/";
constexpr wchar_t kFtp[] = L"Comm\\FTPD";
constexpr wchar_t kGeode[] = L"SOFTWARE\\Geode";

// Launch numbers of the start-up scheme: the start-up program at 71 waits
// for launch number 50, and whatever sits at 80 to 89 waits for it.
constexpr WORD kAfterShell = 50;
constexpr WORD kAfterStartupProgram = 71;

constexpr wchar_t kStartupProgram[] = L"\\System_Disk\\NORVEX\\System\\MAInit.exe";
constexpr wchar_t kWallpaper[] = L"\\System_Disk\\NORVEX\\System\\Quilmo-P.jpg";
constexpr wchar_t kFontLink[] = L"\\Windows\\mingliu.ttc,PMingLiU";

RegistryDefault Binary(HKEY root, const wchar_t* key, const wchar_t* name, WORD number)
{
    return {root, key, name, REG_BINARY, number, nullptr, 2};
}

RegistryDefault Text(HKEY root, const wchar_t* key, const wchar_t* name, const wchar_t* text, DWORD size)
{
    return {root, key, name, REG_SZ, 0, text, size};
}

// In the order written; a key's values follow one another.
const RegistryDefault kDefaults[] = {
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend71", kAfterShell),
    Text(HKEY_LOCAL_MACHINE, kInit, L"Launch71", kStartupProgram, 76),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend80", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend81", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend82", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend83", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend84", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend85", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend86", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend87", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend88", kAfterStartupProgram),
    Binary(HKEY_LOCAL_MACHINE, kInit, L"Depend89", kAfterStartupProgram),
    Text(HKEY_CURRENT_USER, kDesktop, L"Wallpaper", kWallpaper, 80),
    Text(HKEY_LOCAL_MACHINE, kSystemLink, L"Tahoma", kFontLink, 60),
    Text(HKEY_LOCAL_MACHINE, kSystemLink, L"Courier New", kFontLink, 60),
    Text(HKEY_LOCAL_MACHINE, kSystemLink, L"Arial", kFontLink, 60),
    Text(HKEY_LOCAL_MACHINE, kSystemLink, L"Times New Roman", kFontLink, 60),
    Text(HKEY_LOCAL_MACHINE, kSystemLink, L"Symbol", kFontLink, 60),
    Text(HKEY_LOCAL_MACHINE, kWebRoot, L"Default", L"\\System_Disk\\NORVEX\\WWW", 48),
    Text(HKEY_LOCAL_MACHINE, kFtp, L"DefaultDir", L"\\Temp", 12),
    Binary(HKEY_LOCAL_MACHINE, kGeode, L"FrameBufferDepth", 16),
    Text(HKEY_LOCAL_MACHINE, kGeode, L"Resolution", L"800 600 60", 22),
};

bool SameKey(const RegistryDefault& a, const RegistryDefault& b)
{
    return a.root == b.root && a.key == b.key;
}

}  // namespace

void WriteRegistryDefaults()
{
    const std::span<const RegistryDefault> rows = kDefaults;
    for (size_t first = 0; first < rows.size();) {
        size_t end = first + 1;
        while (end < rows.size() && SameKey(rows[first], rows[end]))
            ++end;
        // The answers of the writes are not looked at: a value that cannot
        // be written has no better default to fall back on.
        if (ce::RegKey key = ce::RegKey::Open(rows[first].root, rows[first].key)) {
            for (size_t i = first; i < end; ++i) {
                const RegistryDefault& row = rows[i];
                std::ignore = row.type == REG_BINARY ? key.SetBinary16(row.name, row.number)
                                                     : key.SetString(row.name, row.text, row.size);
            }
        }
        first = end;
    }
}
