#pragma once

#include "sim/controller/RegistryImage.h"

namespace kv7700 {

// The controller's own subtrees of the prefix's real registry.
RegistryTree ReadOwnedRegistry();
// Replaces every owned subtree with what the tree holds.
void ReplaceOwnedRegistry(const RegistryTree& tree);

}  // namespace kv7700
