#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ce/Owner.h"

namespace ce {

// An open registry key, closed when the owner goes. Keys are opened with
// full access and are created only where a caller asks for it by name.
class RegKey {
public:
    RegKey() = default;

    // Never creates the key: a missing key gives an owner that is not open.
    static RegKey Open(HKEY root, std::wstring_view path, LONG* result = nullptr);
    static RegKey Create(HKEY root, std::wstring_view path, LONG* result = nullptr);

    explicit operator bool() const { return key_.valid(); }
    HKEY get() const { return key_.get(); }
    void Close() { key_.Close(); }

    [[nodiscard]] LONG Set(std::wstring_view name, DWORD type, const void* data, DWORD size) const;
    [[nodiscard]] LONG SetDword(std::wstring_view name, DWORD value) const;
    // A 16-bit little-endian number stored as two REG_BINARY bytes.
    [[nodiscard]] LONG SetBinary16(std::wstring_view name, WORD value) const;
    // REG_SZ of exactly `byteSize` bytes: the text, its terminator and zero
    // fill (a text longer than the size is cut at the size).
    [[nodiscard]] LONG SetString(std::wstring_view name, std::wstring_view text, DWORD byteSize) const;

    // Reads at most `size` bytes whatever the stored type; size becomes the
    // byte count read.
    LONG Query(std::wstring_view name, void* data, DWORD& size) const;
    // Nothing unless the value is a REG_DWORD of four bytes.
    std::optional<DWORD> QueryDword(std::wstring_view name) const;
    bool HasValue(std::wstring_view name) const;
    // The whole value, whatever its type and size; nothing when it is missing.
    std::optional<std::vector<BYTE>> QueryBytes(std::wstring_view name) const;
    // A text value (REG_SZ or REG_EXPAND_SZ) that fits `maxBytes`, up to its
    // first zero; nothing when it is missing, longer or not text, so a
    // caller can tell a value it could not read from an empty one.
    std::optional<std::wstring> QueryText(std::wstring_view name, DWORD maxBytes) const;
    LONG DeleteValue(std::wstring_view name) const;

private:
    explicit RegKey(HKEY key) : key_(key) {}
    Key key_;
};

LONG DeleteKey(HKEY root, std::wstring_view path);

// Writing the registry to non-volatile memory. The device's RegFlushKey does
// that by itself; the simulated controller puts its own store behind it.
class RegistryFlush {
public:
    virtual ~RegistryFlush() = default;
    virtual LONG Flush(HKEY root) = 0;
};

void UseRegistryFlush(RegistryFlush* flush);  // null: RegFlushKey
[[nodiscard]] LONG FlushRegistry(HKEY root);

// Every value write goes through here, so a test can make a chosen write
// fail the way a full or damaged registry would; the product always uses
// RegSetValueEx.
class RegistryWrites {
public:
    virtual ~RegistryWrites() = default;
    virtual LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const BYTE* data, DWORD size) = 0;
};

void UseRegistryWrites(RegistryWrites* writes);  // null: RegSetValueEx

}  // namespace ce
