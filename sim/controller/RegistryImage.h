#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv7700 {

// The part of the registry that belongs to the controller, as plain data:
// what a flush saves into the flash's registry region and what a boot loads
// from it.
struct RegistryValue {
    std::u16string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const RegistryValue&) const = default;
};

enum class Root : std::uint8_t { LocalMachine = 0, CurrentUser = 1 };

struct RegistryKey {
    Root root = Root::LocalMachine;
    std::u16string path;  // below the root, "\"-separated
    std::vector<RegistryValue> values;

    bool operator==(const RegistryKey&) const = default;
};

struct RegistryTree {
    std::vector<RegistryKey> keys;  // parents before their children

    bool operator==(const RegistryTree&) const = default;
};

// The subtrees the controller owns; everything else in the prefix's
// registry (Wine's own keys) is left alone.
struct OwnedSubtree {
    Root root;
    const char16_t* path;
};
std::span<const OwnedSubtree> OwnedSubtrees();

std::vector<std::uint8_t> Encode(const RegistryTree& tree);
std::optional<RegistryTree> Decode(std::span<const std::uint8_t> bytes);

enum class SaveResult {
    Saved,
    TooLarge,     // the registry does not fit one copy
    NoTwoCopies,  // the region is one erase block: no copy could survive a power cut
    FlashFailed,
};

// Saves the tree into the registry region through the flash driver (its
// installed bus). The region holds two copies in separately erased blocks;
// a save overwrites the older one and writes its header last, so a power
// cut at any point leaves the previous registry or the new one readable.
SaveResult SaveRegistry(const RegistryTree& tree);

// The newest intact copy, or nothing (an erased region, or no copy intact).
std::optional<RegistryTree> LoadRegistry();

}  // namespace kv7700
