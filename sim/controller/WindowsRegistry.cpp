/*
 * Copies the controller-owned subtrees between the process's real registry and a RegistryTree.
 * ReadOwnedRegistry walks each owned subtree depth first and records a key before its subkeys, so
 * the tree keeps parents before children. ReplaceOwnedRegistry deletes every owned subtree, then
 * recreates the tree's keys in order and sets their values. A key or value it cannot write is
 * reported on stderr, and the rest is still replayed.
 */
#include "sim/controller/WindowsRegistry.h"

#include <cstdio>

#include "ce/Registry.h"

#include <windows.h>

#include <string>
#include <vector>

namespace kv7700 {

namespace {

HKEY RootKey(Root root) { return root == Root::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Copies code units one by one; with Windows' 16-bit wchar_t, UTF-16 text passes through unchanged
// in both directions.
std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string Narrow16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

void ReadKey(Root root, const std::wstring& path, RegistryTree& tree)
{
    const ce::RegKey key = ce::RegKey::Open(RootKey(root), path);
    // A key that cannot be opened adds nothing to the tree, and neither do its subkeys.
    if (!key)
        return;
    RegistryKey entry{root, Narrow16(path), {}};
    DWORD subkeys = 0, values = 0, longestName = 0, longestData = 0, longestSubkey = 0;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                     &longestData, nullptr, nullptr);
    // The queried longest lengths leave out a terminating null, so each buffer gets spare room for
    // it.
    std::vector<wchar_t> name(longestName + 2);
    std::vector<BYTE> data(longestData + 2);
    for (DWORD i = 0; i < values; ++i) {
        // The sizes are reset on each pass because RegEnumValueW overwrites them with what it
        // returned.
        DWORD nameLength = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()), type = 0;
        // A value that fails to enumerate, for example one that grew after the size query, is left
        // out rather than ending the read.
        if (RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS)
            continue;
        entry.values.push_back({Narrow16(std::wstring(name.data(), nameLength)), type,
                                std::vector<std::uint8_t>(data.begin(), data.begin() + dataSize)});
    }
    // The key goes in before the recursion below, which is what keeps every parent ahead of its
    // children in the tree.
    tree.keys.push_back(std::move(entry));
    std::vector<wchar_t> child(longestSubkey + 2);
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD length = static_cast<DWORD>(child.size());
        if (RegEnumKeyExW(key.get(), i, child.data(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            ReadKey(root, path + L"\\" + std::wstring(child.data(), length), tree);
    }
}

}  // namespace

RegistryTree ReadOwnedRegistry()
{
    RegistryTree tree;
    for (const OwnedSubtree& owned : OwnedSubtrees())
        ReadKey(owned.root, Wide(owned.path), tree);
    return tree;
}

void ReplaceOwnedRegistry(const RegistryTree& tree)
{
    for (const OwnedSubtree& owned : OwnedSubtrees()) {
        // RegDeleteTreeW clears the key's subkeys and values and RegDeleteKeyW removes the key
        // itself; their results are ignored, so a subtree that does not exist yet is not an error.
        RegDeleteTreeW(RootKey(owned.root), Wide(owned.path).c_str());
        RegDeleteKeyW(RootKey(owned.root), Wide(owned.path).c_str());
    }
    for (const RegistryKey& entry : tree.keys) {
        // Keys are created in tree order, parents first.
        const ce::RegKey key = ce::RegKey::Create(RootKey(entry.root), Wide(entry.path));
        if (!key) {
            std::fprintf(stderr, "KV7700: the registry key %ls could not be put back\n", Wide(entry.path).c_str());
            continue;
        }
        // The boot goes on without a value it cannot write, but says so: the
        // controller would otherwise start on a registry that lacks it.
        for (const RegistryValue& value : entry.values)
            if (key.Set(Wide(value.name), value.type, value.data.data(), static_cast<DWORD>(value.data.size())) !=
                ERROR_SUCCESS)
                std::fprintf(stderr, "KV7700: the registry value %ls of %ls could not be put back\n",
                             Wide(value.name).c_str(), Wide(entry.path).c_str());
    }
}

}  // namespace kv7700
