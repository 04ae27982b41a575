/*
 * Builds the factory registry as a flat list of keys. Their values come from three builders that
 * encode data little-endian, the way the registry stores it. The boot uses this list whenever the
 * flash holds no saved registry.
 */
#include "sim/controller/FactoryRegistry.h"

namespace kv7700 {

namespace {
// The registry's type codes for REG_SZ, REG_BINARY and REG_DWORD.
constexpr std::uint32_t kRegSz = 1, kRegBinary = 3, kRegDword = 4;
}

RegistryValue DwordValue(std::u16string name, std::uint32_t value)
{
    // Example: 800 becomes the bytes 20 03 00 00.
    return {std::move(name), kRegDword,
            {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

RegistryValue StringValue(std::u16string name, const std::u16string& text)
{
    RegistryValue v{std::move(name), kRegSz, {}};
    // UTF-16LE with a terminating NUL, so "\Temp" (5 characters) becomes 12 bytes.
    for (char16_t c : text + u'\0') {
        v.data.push_back(static_cast<std::uint8_t>(c));
        v.data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return v;
}

RegistryValue Binary16Value(std::u16string name, std::uint16_t value)
{
    // Example: 20 becomes the bytes 14 00.
    return {std::move(name), kRegBinary, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}};
}

RegistryTree FactoryRegistry()
{
    const Root M = Root::LocalMachine;
    RegistryTree t;
    // Parent keys appear as keys of their own with no values, for example "Comm" before
    // "Comm\FTPD". The only key under Drivers\BuiltIn loads a different DLL than the slot serial
    // driver, so no COM port comes up from this registry.
    t.keys = {
        {M, u"Comm", {}},
        {M, u"Comm\\FTPD",
         {DwordValue(u"IsEnabled", 1), StringValue(u"DefaultDir", u"\\Temp"), DwordValue(u"UseAuthentication", 0),
          DwordValue(u"AllowAnonymous", 1), DwordValue(u"AllowAnonymousVroots", 1),
          DwordValue(u"AllowAnonymousUpload", 1)}},
        {M, u"Comm\\TELNETD", {DwordValue(u"IsEnabled", 1), DwordValue(u"UseAuthentication", 0)}},
        {M, u"Comm\\HTTPD", {DwordValue(u"IsEnabled", 1)}},
        {M, u"Comm\\HTTPD\\VROOTS", {}},
        {M, u"Comm\\HTTPD\\VROOTS\\/", {StringValue(u"Default", u"\\System_Disk\\NORVEX\\WWW")}},
        {M, u"Drivers", {}},
        {M, u"Drivers\\Display", {}},
        {M, u"Drivers\\Display\\MQ200",
         {DwordValue(u"CxScreen", 800), DwordValue(u"CyScreen", 600), DwordValue(u"Bpp", 16), DwordValue(u"Freq", 60)}},
        {M, u"Drivers\\BuiltIn", {}},
        {M, u"Drivers\\BuiltIn\\Dmc9x00",
         {StringValue(u"Dll", u"dmc9x00.dll"), StringValue(u"Prefix", u"TCH"), DwordValue(u"Port", 2),
          DwordValue(u"CalibPoints", 5)}},
        {M, u"Drivers\\USB", {}},
        {M, u"Drivers\\USB\\ClientDrivers", {}},
        {M, u"Drivers\\USB\\ClientDrivers\\PenMount_USB_HID_Class_Driver", {}},
        {M, u"Drivers\\USB\\ClientDrivers\\PenMount_USB_HID_Class_Driver\\0",
         {StringValue(u"Dll", u"PenMountUSB.dll"), DwordValue(u"Mode", 0)}},
        {M, u"Init",
         {StringValue(u"Launch10", u"shell.exe"), StringValue(u"Launch20", u"device.dll"),
          StringValue(u"Launch30", u"gwes.dll"), Binary16Value(u"Depend30", 20),
          StringValue(u"Launch50", u"explorer.exe"), Binary16Value(u"Depend50", 20)}},
        {M, u"NORVEX", {StringValue(u"Model", u"KV7700")}},
        {M, u"SOFTWARE\\Geode", {Binary16Value(u"FrameBufferDepth", 16), StringValue(u"Resolution", u"800 600 60")}},
        {M, u"SOFTWARE\\Microsoft\\FontLink", {}},
        {M, u"SOFTWARE\\Microsoft\\FontLink\\SystemLink",
         {StringValue(u"Tahoma", u"\\Windows\\simsun.ttc,SimSun"), StringValue(u"Arial", u"\\Windows\\simsun.ttc,SimSun")}},
        {Root::CurrentUser, u"ControlPanel", {}},
        {Root::CurrentUser, u"ControlPanel\\Desktop", {StringValue(u"Wallpaper", u"\\Windows\\windowsce.bmp")}},
    };
    // Returns a fresh tree on each call, so a caller may change what it gets.
    return t;
}

}  // namespace kv7700
