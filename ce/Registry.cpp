/*
 * Wraps registry keys and values. RegKey opens or creates keys with full access and reads values
 * straight from the system. Value writes and key flushes go through replaceable sinks, which tests
 * swap with UseRegistryWrites and UseRegistryFlush. Each name is copied into a terminated wide
 * string before it reaches a system call.
 */
#include "ce/Registry.h"

#include "ce/CoreDllCalls.h"

#include <algorithm>
#include <vector>

namespace ce {

namespace {

// A string_view carries no terminator; the copy supplies one for the C calls.
std::wstring Terminated(std::wstring_view text) { return std::wstring(text); }

// The device's RegFlushKey lives in coredll.dll; where a coredll.dll is
// present (the simulated controller's), its flush is the one that saves.
class RegFlushKeyFlush final : public RegistryFlush {
public:
    LONG Flush(HKEY root) override
    {
        // Loaded once and kept while its call may be made: for the run.
        static const Module core(LoadLibraryW(L"coredll.dll"));
        // Resolved once, on the first flush: coredll.dll's export if it has one, otherwise the
        // linked RegFlushKey.
        static const coredll::RegFlushKeyCall flush = [] {
            const auto found = coredll::Resolve<coredll::RegFlushKeyCall>(core.get(), "RegFlushKey");
            return found ? found : &::RegFlushKey;
        }();
        return flush(root);
    }
};

RegFlushKeyFlush regFlushKey;
RegistryFlush* currentFlush = &regFlushKey;

class RegSetValueExWrites final : public RegistryWrites {
public:
    LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const BYTE* data, DWORD size) override
    {
        return RegSetValueExW(key, Terminated(name).c_str(), 0, type, data, size);
    }
};

RegSetValueExWrites regSetValueEx;
RegistryWrites* currentWrites = &regSetValueEx;

}  // namespace

RegKey RegKey::Open(HKEY root, std::wstring_view path, LONG* result)
{
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExW(root, Terminated(path).c_str(), 0, KEY_ALL_ACCESS, &key);
    if (result != nullptr)
        *result = status;
    // On failure the key is held as null, so the returned RegKey tests invalid whatever the call
    // left in `key`.
    return RegKey(status == ERROR_SUCCESS ? key : nullptr);
}

RegKey RegKey::Create(HKEY root, std::wstring_view path, LONG* result)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG status = RegCreateKeyExW(root, Terminated(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                        &key, &disposition);
    if (result != nullptr)
        *result = status;
    return RegKey(status == ERROR_SUCCESS ? key : nullptr);
}

LONG RegKey::Set(std::wstring_view name, DWORD type, const void* data, DWORD size) const
{
    // Every write goes through the current sink, so a test sees its key, name, type and bytes.
    return currentWrites->SetValue(key_.get(), name, type, static_cast<const BYTE*>(data), size);
}

LONG RegKey::SetDword(std::wstring_view name, DWORD value) const
{
    return Set(name, REG_DWORD, &value, sizeof(value));
}

LONG RegKey::SetBinary16(std::wstring_view name, WORD value) const
{
    // Low byte first, whatever the host's byte order: 0x1234 is stored as the bytes 34 12.
    const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
    return Set(name, REG_BINARY, bytes, sizeof(bytes));
}

LONG RegKey::SetString(std::wstring_view name, std::wstring_view text, DWORD byteSize) const
{
    // byteSize alone fixes how much is written. The buffer is zero-filled and holds at least that
    // many bytes. For example, byteSize 10 gives 6 units; the text "abc" fills 3, zeros follow,
    // and 10 bytes (5 units) are written. Longer text is cut off.
    std::vector<wchar_t> data((byteSize + 1) / 2 + 1, L'\0');
    std::copy_n(text.begin(), std::min(text.size(), data.size() - 1), data.begin());
    return Set(name, REG_SZ, data.data(), byteSize);
}

LONG RegKey::Query(std::wstring_view name, void* data, DWORD& size) const
{
    return RegQueryValueExW(key_.get(), Terminated(name).c_str(), nullptr, nullptr, static_cast<BYTE*>(data), &size);
}

std::optional<DWORD> RegKey::QueryDword(std::wstring_view name) const
{
    // Accepted only when the type is REG_DWORD and exactly 4 bytes came back; anything else gives
    // no value.
    DWORD value = 0, size = sizeof(value), type = REG_NONE;
    if (RegQueryValueExW(key_.get(), Terminated(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return std::nullopt;
    return value;
}

bool RegKey::HasValue(std::wstring_view name) const
{
    // Null data and size pointers ask only whether the value exists.
    return RegQueryValueExW(key_.get(), Terminated(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::optional<std::vector<BYTE>> RegKey::QueryBytes(std::wstring_view name) const
{
    const std::wstring terminated = Terminated(name);
    // The value may grow between the size query and the read: ask again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        // The first query, with no buffer, only reports the size needed.
        if (RegQueryValueExW(key_.get(), terminated.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::vector<BYTE> bytes(size);
        const LONG status = RegQueryValueExW(key_.get(), terminated.c_str(), nullptr, nullptr, bytes.data(), &size);
        if (status == ERROR_SUCCESS) {
            // size now holds the bytes actually returned, which may be fewer than reserved.
            bytes.resize(size);
            return bytes;
        }
        // Only ERROR_MORE_DATA (the value grew) earns another try; after three tries the read
        // gives up with no value.
        if (status != ERROR_MORE_DATA)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::wstring> RegKey::QueryText(std::wstring_view name, DWORD maxBytes) const
{
    // One zeroed unit beyond maxBytes stays unwritten. For example, maxBytes 8 gives 5 units, the
    // system may fill 4, and the fifth stays zero.
    std::vector<wchar_t> buffer(maxBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = REG_NONE, size = maxBytes;
    if (RegQueryValueExW(key_.get(), Terminated(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    // REG_EXPAND_SZ is returned as stored, unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return std::nullopt;
    const size_t units = size / sizeof(wchar_t);
    // The text ends at the first null within the returned bytes, or at their end. For example, 6
    // bytes holding 'a','b',0 give "ab".
    return std::wstring(buffer.data(), std::find(buffer.data(), buffer.data() + units, L'\0'));
}

LONG RegKey::DeleteValue(std::wstring_view name) const
{
    return RegDeleteValueW(key_.get(), Terminated(name).c_str());
}

LONG DeleteKey(HKEY root, std::wstring_view path)
{
    return RegDeleteKeyW(root, Terminated(path).c_str());
}

// Null restores the flush resolved from coredll.dll.
void UseRegistryFlush(RegistryFlush* flush) { currentFlush = flush ? flush : &regFlushKey; }
LONG FlushRegistry(HKEY root) { return currentFlush->Flush(root); }

// Null restores the RegSetValueExW writer.
void UseRegistryWrites(RegistryWrites* writes) { currentWrites = writes ? writes : &regSetValueEx; }

}  // namespace ce
